// A member of the product group in a process of its own, for the tests that attack what
// the root service holds: started by a root test, it becomes the user `uid` with the one
// group `gid` (for the peer credentials a socket reports, a thread's file identity is not
// enough), prints "ready", then answers one line per command:
//   stop PATH      sends a stop control to the channel PATH -> the result, decimal
//   open PATH      opens PATH for reading and holds it shared (flock) for the rest of its
//                  life -> "held", "unlocked ERRNO" or "denied ERRNO"
//   wide PATH      opens PATH for reading and writing and takes its file-wide lock, kept
//                  for the rest of its life -> "locked PID" or "denied ERRNO"
// and exits at the end of its input.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/share_mode.h"
#include "platform/svc/service_channel.h"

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

std::string Stop(const std::string& path) {
  platform::SERVICE_STATUS status{};
  return std::to_string(
      platform::SendServiceControl(path, platform::SERVICE_CONTROL_STOP, &status, std::chrono::seconds(10)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const uid_t uid = uid_t(std::stoul(argv[1]));
  const gid_t gid = gid_t(std::stoul(argv[2]));
  if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return 3;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, path;
    in >> verb;
    std::getline(in >> std::ws, path);
    if (verb == "stop") std::cout << Stop(path) << std::endl;
    else if (verb == "open") std::cout << Open(path) << std::endl;
    else if (verb == "wide") std::cout << Wide(path) << std::endl;
    else std::cout << "unknown" << std::endl;
  }
  return 0;
}
