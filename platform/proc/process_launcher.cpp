#include "platform/proc/process_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/base/last_error.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kShutdownPath = "/sbin/shutdown";

// Waits for the child, retrying on interruption; the exit code, or -1 for a signal.
bool WaitChild(pid_t pid, int* exitCode) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return false;
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace

bool CSystemProcessLauncher::Run(const std::string& path, const std::vector<std::string>& argv, bool wait,
                                 int* exitCode) {
  if (path.empty() || path[0] != '/' || argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Our descriptors are close-on-exec; the child starts its own session so that a
  // signal to our process group does not reach it, with no signal blocked and SIGPIPE
  // at its default whatever the caller set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(rc));
    return false;
  }
  if (wait) return WaitChild(pid, exitCode);
  // Nobody waits for it: a thread of its own reaps it when it ends.
  try {
    std::thread([pid] { WaitChild(pid, nullptr); }).detach();
  } catch (...) {
    // It stays a zombie until we exit.
  }
  return true;
}

bool CSystemPowerControl::PowerOff() {
  int exitCode = -1;
  return m_launcher.Run(kShutdownPath, {"shutdown", "-P", "now"}, true, &exitCode) && exitCode == 0;
}

bool CSystemInstallerLauncher::LaunchInstaller(const std::string& path) {
  struct stat st;
  if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return m_launcher.Run(path, {path}, false, nullptr);
}

}  // namespace platform
