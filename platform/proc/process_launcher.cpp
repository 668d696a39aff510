#include "platform/proc/process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/received_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/fs/trusted_file.h"
#include "platform/proc/spawn_policy.h"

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

enum class ChildWait { Ended, Running, Failed };

// Waits up to timeoutMs for the child to end, reaping it when it does. Not a WaitWithin:
// the pidfd wakes the wait as the child ends, where pauses would only add to it.
ChildWait AwaitChild(pid_t pid, unsigned timeoutMs, int* exitCode) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  UniqueFd pidfd(int(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return ChildWait::Ended;
    }
    if (r < 0 && errno != EINTR) return ChildWait::Failed;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ChildWait::Running;
    if (pidfd.Get() >= 0) {
      pollfd pfd{pidfd.Get(), POLLIN, 0};
      ::poll(&pfd, 1, int(left.count()));
    } else {
      // No pidfd (an old kernel): look again shortly.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
  }
}

// Waits up to timeoutMs for the child; one still running then is killed and reaped.
bool WaitChildWithin(pid_t pid, unsigned timeoutMs, int* exitCode) {
  const ChildWait waited = AwaitChild(pid, timeoutMs, exitCode);
  if (waited == ChildWait::Ended) return true;
  if (waited == ChildWait::Running) {
    ::kill(pid, SIGKILL);
    WaitChild(pid, nullptr);
  }
  SetLastError(ERROR_TIMEOUT);
  return false;
}

// Nobody waits for the child any more: a thread of its own reaps it when it ends.
void ReapWhenEnded(pid_t pid) {
  try {
    std::thread([pid] { WaitChild(pid, nullptr); }).detach();
  } catch (...) {
    // It stays a zombie until we exit.
  }
}

class ChildEnd final : public IProgramEnd {
 public:
  explicit ChildEnd(pid_t pid) : m_pid(pid) {}
  ~ChildEnd() override {
    if (!m_reaped) ReapWhenEnded(m_pid);
  }
  ChildEnd(const ChildEnd&) = delete;
  ChildEnd& operator=(const ChildEnd&) = delete;

  bool WaitForExitWithin(unsigned timeoutMs, int* exitCode) override {
    if (m_reaped) {
      if (exitCode) *exitCode = m_exitCode;
      return true;
    }
    // A child that cannot be waited for (reaped elsewhere) tells nothing: it counts as ended with 0.
    const ChildWait waited = AwaitChild(m_pid, timeoutMs, &m_exitCode);
    if (waited == ChildWait::Running) return false;
    if (waited == ChildWait::Failed) m_exitCode = 0;
    m_reaped = true;
    if (exitCode) *exitCode = m_exitCode;
    return true;
  }

 private:
  const pid_t m_pid;
  bool m_reaped = false;
  int m_exitCode = 0;
};

// Starts the program; -1 on failure with the last error set.
pid_t Spawn(const std::string& path, const std::vector<std::string>& argv) {
  if (path.empty() || path[0] != '/' || argv.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const SpawnPolicy policy;
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, policy.Attributes(), args.data(), environ);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(rc));
    return -1;
  }
  return pid;
}

}  // namespace

bool CSystemProcessLauncher::RunWithin(const std::string& path, const std::vector<std::string>& argv,
                                       unsigned timeoutMs, int* exitCode) {
  const pid_t pid = Spawn(path, argv);
  return pid > 0 && WaitChildWithin(pid, timeoutMs, exitCode);
}

bool CSystemProcessLauncher::Run(const std::string& path, const std::vector<std::string>& argv, bool wait,
                                 int* exitCode) {
  const pid_t pid = Spawn(path, argv);
  if (pid <= 0) return false;
  if (wait) return WaitChild(pid, exitCode);
  ReapWhenEnded(pid);
  return true;
}

bool CSystemProcessLauncher::Start(const std::string& path, const std::vector<std::string>& argv,
                                   std::unique_ptr<IProgramEnd>* end) {
  end->reset();
  const pid_t pid = Spawn(path, argv);
  if (pid <= 0) return false;
  try {
    *end = std::make_unique<ChildEnd>(pid);
  } catch (...) {
    ReapWhenEnded(pid);
  }
  return true;
}

bool CSystemPowerControl::PowerOff() {
  int exitCode = -1;
  return m_launcher.RunWithin(kShutdownPath, {"shutdown", "-P", "now"}, kWaitMs, &exitCode) && exitCode == 0;
}

bool IsTrustedToRun(const std::string& path) {
  UniqueFd file;
  return OpenTrustedFile(path, O_PATH, &file, nullptr) == ERROR_SUCCESS && IsOneLinkFile(file.Get());
}

std::string CopyToRun(int source, const std::string& folder, const std::string& name) {
  HeldFolder own;
  if (own.OpenEachLevel(folder) != ERROR_SUCCESS || !IsTrustedAs(own.Descriptor(), ::geteuid(), Writers::Owner) ||
      !own.Remove(name))
    return {};
  struct stat st;
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  ReceivedFile copy;
  if (ReceivedFile::Create(own, name, {}, &copy) != ERROR_SUCCESS) return {};
  std::vector<char> buffer(64 * 1024);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(source, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    if (!copy.Write(buffer.data(), size_t(got))) return {};
    at += got;
  }
  const mode_t mode = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? 0700 : 0600;
  if (::fchmod(copy.Descriptor(), mode) != 0 || copy.CommitReplacing() != ERROR_SUCCESS) return {};
  return folder + "/" + name;
}

bool CSystemInstallerLauncher::LaunchInstaller(const std::string& path) {
  if (!IsTrustedToRun(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return m_launcher.Run(path, {path}, false, nullptr);
}

}  // namespace platform
