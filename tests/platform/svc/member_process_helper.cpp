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
//   guard PATH     opens (or makes, 0660) the file PATH, a named object's file, and holds
//                  its guard byte (byte 0) for the rest of its life -> "locked PID" or
//                  "denied ERRNO"
// and exits at the end of its input.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/share_mode.h"
#include "platform/kobj/named_mutex.h"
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

std::string Stop(const std::string& path) {
  platform::SERVICE_STATUS status{};
  return std::to_string(
      platform::SendServiceControl(path, platform::SERVICE_CONTROL_STOP, &status, std::chrono::seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  return testing_support::ServeCommands([](const std::string& verb, const std::string& path) -> std::string {
    if (verb == "stop") return Stop(path);
    if (verb == "open") return Open(path);
    if (verb == "wide") return Wide(path);
    if (verb == "mutex") return Mutex(path);
    if (verb == "guard") return Guard(path);
    return "unknown";
  });
}
