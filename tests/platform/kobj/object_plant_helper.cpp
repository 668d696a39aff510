// A member of the product group who plants entries at the names of the kernel-object
// directory, in a process of its own: started by a root test with UID GID, it becomes that
// user (GID its one group), prints "ready", then answers one line per command:
//   mutex NAME     opens (or makes) the named mutex NAME and keeps it -> "opened", "created"
//                  or "fail ERROR"
//   lock [MS]      locks it, for ever or MS milliseconds -> "locked RESULT"
//   unlock         -> "unlocked" or "fail ERROR"
//   event NAME     opens (or makes) the named event NAME and keeps it -> "opened", "created"
//                  or "fail ERROR"
//   set | reset    raises or resets it -> "done"
//   wait MS        waits for it -> "signalled" or "timeout"
//   close          closes the mutex and the event -> "closed"
//   symlink PATH   a link of its own at PATH -> "planted" or "denied ERRNO"
//   mkdir PATH     a folder of its own at PATH, with a file in it -> "planted" or "denied ERRNO"
//   file PATH      a file of its own at PATH, 0600 -> "planted" or "denied ERRNO"
//   link FROM TO   a second name TO for the file FROM -> "planted" or "denied ERRNO"
//   rename FROM TO   its own file FROM renamed to TO -> "planted" or "denied ERRNO"
//   remove PATH    its own file PATH removed -> "planted" or "denied ERRNO"
//   chmod MODE PATH  the mode (octal) of its own PATH -> "planted" or "denied ERRNO"
//   replant PATH...  links at each PATH, again and again on a thread of its own, until stop
//                  -> "started"
//   stop           ends the loop -> "taken N" (the links that took a name)
// It exits at the end of its input.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"

namespace {

std::string Planted(bool ok) { return ok ? "planted" : "denied " + std::to_string(errno); }

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class Replanter {
 public:
  ~Replanter() { Stop(); }
  void Start(std::vector<std::string> paths) {
    Stop();
    m_stop = false;
    m_taken = 0;
    m_thread = std::thread([this, paths = std::move(paths)] {
      while (!m_stop) {
        for (const std::string& path : paths) {
          if (::symlink("/proc/self/fd/0", path.c_str()) == 0) ++m_taken;
        }
        sched_yield();
      }
    });
  }
  unsigned Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_taken;
  }

 private:
  std::atomic<bool> m_stop{true};
  std::atomic<unsigned> m_taken{0};
  std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
  if (!testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  std::unique_ptr<platform::NamedMutex> mutex;
  std::unique_ptr<platform::NamedEvent> event;
  Replanter replanter;
  const auto opened = [](bool ok) -> std::string {
    if (!ok) return "fail " + std::to_string(platform::GetLastError());
    return platform::GetLastError() == platform::ERROR_ALREADY_EXISTS ? "opened" : "created";
  };
  return testing_support::ServeCommands([&](const std::string& verb, const std::string& rest) -> std::string {
    if (verb == "mutex") {
      mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(rest));
      return opened(mutex != nullptr);
    }
    if (verb == "event") {
      event = platform::NamedEvent::OpenOrCreate(platform::Utf8ToUtf16(rest));
      return opened(event != nullptr);
    }
    if (verb == "lock" && mutex) {
      return "locked " + std::to_string(rest.empty() ? mutex->Lock() : mutex->Lock(DWORD(std::stoul(rest))));
    }
    if (verb == "unlock" && mutex) return mutex->Unlock() ? "unlocked" : "fail " + std::to_string(platform::GetLastError());
    if ((verb == "set" || verb == "reset") && event) {
      verb == "set" ? event->Set() : event->Reset();
      return "done";
    }
    if (verb == "wait" && event) {
      return event->Wait(DWORD(std::stoul(rest))) == platform::WAIT_OBJECT_0 ? "signalled" : "timeout";
    }
    if (verb == "close") {
      mutex.reset();
      event.reset();
      return "closed";
    }
    if (verb == "symlink") return Planted(::symlink("/proc/self/fd/0", rest.c_str()) == 0);
    if (verb == "mkdir") {
      if (::mkdir(rest.c_str(), 0700) != 0) return Planted(false);
      const int fd = ::open((rest + "/inside").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      return Planted(fd >= 0);
    }
    if (verb == "file") {
      const int fd = ::open(rest.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return Planted(false);
      ::fchmod(fd, 0600);
      ::close(fd);
      return Planted(true);
    }
    if (verb == "link") {
      const std::vector<std::string> paths = Words(rest);
      return paths.size() == 2 ? Planted(::link(paths[0].c_str(), paths[1].c_str()) == 0) : "usage";
    }
    if (verb == "rename") {
      const std::vector<std::string> paths = Words(rest);
      return paths.size() == 2 ? Planted(::rename(paths[0].c_str(), paths[1].c_str()) == 0) : "usage";
    }
    if (verb == "remove") return Planted(::unlink(rest.c_str()) == 0);
    if (verb == "chmod") {
      const std::vector<std::string> words = Words(rest);
      if (words.size() != 2) return "usage";
      return Planted(::chmod(words[1].c_str(), mode_t(std::stoul(words[0], nullptr, 8))) == 0);
    }
    if (verb == "replant") {
      replanter.Start(Words(rest));
      return "started";
    }
    if (verb == "stop") return "taken " + std::to_string(replanter.Stop());
    return "unknown";
  });
}
