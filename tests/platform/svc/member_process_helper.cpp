// A member of the product group in a process of its own, for the tests that attack what
// the root service holds: started by a root test, it becomes the user `uid` with the one
// group `gid` (for the peer credentials a socket reports, a thread's file identity is not
// enough), prints "ready", then answers one line per command:
//   stop PATH      sends a stop control to the channel PATH -> the result, decimal
//   open PATH      opens PATH for reading and holds it shared (flock) for the rest of its
//                  life -> "held", "unlocked ERRNO" or "denied ERRNO"
//   wide PATH      opens PATH for reading and writing and takes its file-wide lock, kept
//                  for the rest of its life -> "locked PID" or "denied ERRNO"
//   mutex NAME     opens (or makes) the named mutex NAME and holds it for the rest of its
//                  life -> "locked PID" or "denied ERROR"
//   object NAME    opens (or makes) the named mutex NAME without locking it, kept open ->
//                  "opened" or "denied ERROR"
//   guard PATH     opens (or makes, 0660) the file PATH, a named object's file, and holds
//                  its guard byte (byte 0) for the rest of its life -> "locked PID" or
//                  "denied ERRNO"
//   grab MS NAMES  watches the object folder and, whenever anyone makes, opens or closes the
//                  file of one of the named mutexes NAMES (separated by blanks), takes that
//                  mutex (waiting as long as it must), holds it MS milliseconds and lets it
//                  go, for the rest of its life -> "watching" or "denied ERRNO"
//   grabbed        the takes of the grab so far -> "grabbed N"
// and two holds that make a holder hard to find, on BYTE of the file PATH (opened, or made
// 0660), BYTE being "guard" (byte 0, a named object's guard) or "wide" (the file-wide lock):
//   crowd BYTE PATH   holds BYTE behind a crowd: a first description of the file holds
//                     kCrowdLocks byte locks and is duplicated up to kCrowdDuplicates times,
//                     and a last one, opened after them, holds BYTE -> "locked PID" or
//                     "denied ERRNO"
//   mapped BYTE PATH  holds BYTE through a mapping only: the descriptor that took it is
//                     closed once the file is mapped -> "locked PID" or "denied ERRNO"
// and the generic actions of the shared-places table, on whatever lies at PATH (nothing
// followed; ERRNO is the failed call's):
//   make PATH      makes a file of its own there, 0600, kept open -> "made" or "denied ERRNO"
//   mkdir PATH     makes a folder of its own there, 0700 -> "made" or "denied ERRNO"
//   hold PATH      opens it (for writing where it may, else for reading), kept open, and takes
//                  every lock it can get: flock, and open-file-description locks on bytes 0,
//                  1 and 2 and on everything from byte 3 on -> "held N" (the locks taken)
//                  or "denied ERRNO"
//   truncate PATH  cuts it to nothing -> "done" or "denied ERRNO"
//   move PATH      renames it to PATH.moved, else removes it -> "moved", "removed" or
//                  "denied ERRNO"
//   link PATH      makes a second name for it, PATH.link -> "done" or "denied ERRNO"
//   garbage PATH   writes 4096 bytes of 0xA5 over its start -> "done" or "denied ERRNO"
//   chmod PATH     sets its mode to 0600 -> "done" or "denied ERRNO"
// It exits at the end of its input.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/fs/share_mode.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "platform/sync/wait.h"
#include "platform/svc/service_channel.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"

namespace {

std::vector<int> g_held;

std::string Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "denied " + std::to_string(errno);
  g_held.push_back(fd);
  return ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? "held" : "unlocked " + std::to_string(errno);
}

std::string Wide(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return "denied " + std::to_string(errno);
  g_held.push_back(fd);
  return platform::LockFileWide(fd) ? "locked " + std::to_string(::getpid()) : "denied " + std::to_string(errno);
}

std::string Guard(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return "denied " + std::to_string(errno);
  g_held.push_back(fd);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? "locked " + std::to_string(::getpid()) : "denied " + std::to_string(errno);
}

std::vector<std::unique_ptr<platform::NamedMutex>> g_mutexes;

std::string Mutex(const std::string& name) {
  auto mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(name));
  if (!mutex) return "denied " + std::to_string(platform::GetLastError());
  const DWORD wait = mutex->Lock();
  if (wait == platform::WAIT_FAILED) return "denied " + std::to_string(platform::GetLastError());
  g_mutexes.push_back(std::move(mutex));
  return "locked " + std::to_string(::getpid());
}

std::string Denied() { return "denied " + std::to_string(errno); }

std::string Done(bool ok) { return ok ? "done" : Denied(); }

std::string Make(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Denied();
  g_held.push_back(fd);
  return "made";
}

std::string MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? "made" : Denied(); }

bool LockRange(int fd, short type, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

constexpr int kCrowdLocks = 10000;
constexpr int kCrowdDuplicates = 1000;

// The byte a crowd or a mapping holds, by its name in the command; -1 for none.
off_t ByteNamed(const std::string& name) {
  if (name == "guard") return 0;
  if (name == "wide") return off_t(platform::kFileWideLockOffset);
  return -1;
}


int OpenMade(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
}

// "BYTE PATH" -> the byte and the path; false for a byte of no name.
bool SplitByte(const std::string& rest, off_t* byte, std::string* path) {
  const size_t blank = rest.find(' ');
  if (blank == std::string::npos) return false;
  *byte = ByteNamed(rest.substr(0, blank));
  *path = rest.substr(blank + 1);
  return *byte >= 0;
}

std::string Crowd(const std::string& rest) {
  off_t byte;
  std::string path;
  if (!SplitByte(rest, &byte, &path)) return "unknown";
  const int crowd = OpenMade(path);
  if (crowd < 0) return Denied();
  g_held.push_back(crowd);
  // Every other byte, so that the locks do not merge; past the named object's bytes.
  for (int i = 0; i < kCrowdLocks; ++i) {
    if (!LockRange(crowd, F_WRLCK, 16 + 2 * off_t(i), 1)) return Denied();
  }
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  for (int i = 0; i < kCrowdDuplicates; ++i) {
    const int copy = ::fcntl(crowd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) break;  // as many as the limit allows
    g_held.push_back(copy);
  }
  const int holder = OpenMade(path);
  if (holder < 0) return Denied();
  g_held.push_back(holder);
  return LockRange(holder, F_WRLCK, byte, 1) ? "locked " + std::to_string(::getpid()) : Denied();
}

std::string Mapped(const std::string& rest) {
  off_t byte;
  std::string path;
  if (!SplitByte(rest, &byte, &path)) return "unknown";
  const int fd = OpenMade(path);
  if (fd < 0) return Denied();
  if (!LockRange(fd, F_WRLCK, byte, 1)) {
    const std::string denied = Denied();
    ::close(fd);
    return denied;
  }
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);  // kept for the rest of its life
  const int error = errno;
  ::close(fd);
  errno = error;
  return map != MAP_FAILED ? "locked " + std::to_string(::getpid()) : Denied();
}

std::string Hold(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Denied();
  g_held.push_back(fd);
  int taken = 0;
  taken += ::flock(fd, LOCK_EX | LOCK_NB) == 0 || ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  const std::pair<off_t, off_t> ranges[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}};
  for (const auto& [start, length] : ranges)
    taken += LockRange(fd, F_WRLCK, start, length) || LockRange(fd, F_RDLCK, start, length);
  return "held " + std::to_string(taken);
}

std::string Truncate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Denied();
  const bool cut = ::ftruncate(fd, 0) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return Done(cut);
}

std::string Move(const std::string& path) {
  if (::rename(path.c_str(), (path + ".moved").c_str()) == 0) return "moved";
  const int error = errno;
  if (::unlink(path.c_str()) == 0 || (errno == EISDIR && ::rmdir(path.c_str()) == 0)) return "removed";
  errno = error;
  return Denied();
}

std::string Link(const std::string& path) { return Done(::link(path.c_str(), (path + ".link").c_str()) == 0); }

std::string Garbage(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Denied();
  const std::string bytes(4096, '\xA5');
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
  const int error = errno;
  ::close(fd);
  errno = error;
  return Done(written);
}

std::string Chmod(const std::string& path) { return Done(::fchmodat(AT_FDCWD, path.c_str(), 0600, 0) == 0); }

std::string Object(const std::string& name) {
  auto mutex = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(name));
  if (!mutex) return "denied " + std::to_string(platform::GetLastError());
  g_mutexes.push_back(std::move(mutex));
  return "opened";
}

// The grab: one thread per mutex, told by the folder's watcher when its file was touched.
class Grab {
 public:
  ~Grab() {
    m_stop = true;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_touched.notify_all();
    }
    for (std::thread& t : m_threads) t.join();
    if (m_watch >= 0) ::close(m_watch);
  }
  std::string Start(const std::string& rest) {
    std::istringstream in(rest);
    int holdMs = 0;
    in >> holdMs;
    m_hold = std::chrono::milliseconds(holdMs);
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch < 0 || ::inotify_add_watch(m_watch, platform::KernelObjectDirectory().c_str(),
                                           IN_CREATE | IN_OPEN | IN_CLOSE | IN_MOVED_TO) < 0)
      return Denied();
    for (std::string name; in >> name;) m_files[platform::KernelObjectFileName(platform::Utf8ToUtf16(name))] = {name};
    for (auto& [file, mutex] : m_files) m_threads.emplace_back([this, &mutex] { Take(mutex); });
    m_threads.emplace_back([this] { Watch(); });
    return "watching";
  }
  int Grabbed() const { return m_grabbed.load(); }

 private:
  struct Mutex {
    std::string name;
    bool touched = false;
  };
  static std::string Denied() { return "denied " + std::to_string(errno); }

  void Watch() {
    alignas(inotify_event) char buffer[16384];
    while (!m_stop) {
      pollfd p{m_watch, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t got = ::read(m_watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        std::lock_guard<std::mutex> hold(m_lock);
        if (auto found = m_files.find(event->name); found != m_files.end()) {
          found->second.touched = true;
          m_touched.notify_all();
        }
      }
    }
  }
  // Opened at each touch and closed after each hold, so that the file is made again by
  // whoever opens it next.
  void Take(Mutex& mutex) {
    while (!m_stop) {
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_touched.wait(hold, [&] { return mutex.touched || m_stop; });
        mutex.touched = false;
      }
      auto named = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(mutex.name));
      DWORD wait = named ? platform::WAIT_TIMEOUT : platform::WAIT_FAILED;
      while (!m_stop && wait == platform::WAIT_TIMEOUT) wait = named->Lock(50);
      if (wait != platform::WAIT_OBJECT_0 && wait != platform::WAIT_ABANDONED) continue;
      ++m_grabbed;
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_touched.wait_for(hold, m_hold, [&] { return m_stop.load(); });
      }
      named->Unlock();
    }
  }

  std::atomic<bool> m_stop{false};
  std::atomic<int> m_grabbed{0};
  std::chrono::milliseconds m_hold{0};
  int m_watch = -1;
  std::mutex m_lock;
  std::condition_variable m_touched;
  std::map<std::string, Mutex> m_files;
  std::vector<std::thread> m_threads;
};

std::string Stop(const std::string& path) {
  platform::SERVICE_STATUS status{};
  return std::to_string(
      platform::SendServiceControl(path, platform::SERVICE_CONTROL_STOP, &status, std::chrono::seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  Grab grab;
  return testing_support::ServeCommands([&](const std::string& verb, const std::string& path) -> std::string {
    if (verb == "grab") return grab.Start(path);
    if (verb == "grabbed") return "grabbed " + std::to_string(grab.Grabbed());
    if (verb == "stop") return Stop(path);
    if (verb == "open") return Open(path);
    if (verb == "wide") return Wide(path);
    if (verb == "mutex") return Mutex(path);
    if (verb == "object") return Object(path);
    if (verb == "guard") return Guard(path);
    if (verb == "crowd") return Crowd(path);
    if (verb == "mapped") return Mapped(path);
    if (verb == "make") return Make(path);
    if (verb == "mkdir") return MakeFolder(path);
    if (verb == "hold") return Hold(path);
    if (verb == "truncate") return Truncate(path);
    if (verb == "move") return Move(path);
    if (verb == "link") return Link(path);
    if (verb == "garbage") return Garbage(path);
    if (verb == "chmod") return Chmod(path);
    return "unknown";
  });
}
