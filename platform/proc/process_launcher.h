// Process launch, power-off and installer launch: seams that the command handlers call
// through these interfaces, so that tests hand them fakes and never stop the machine or
// start an installer. Programs run with a fixed argument vector, never through a shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

// The end of a started program, waited for from one thread at a time. A program still
// running when its end is dropped is reaped once it ends.
class IProgramEnd {
 public:
  virtual ~IProgramEnd() = default;
  // Waits at most `timeoutMs`: true with the exit code (-1 when it ended by a signal) in
  // *exitCode when not null once the program has ended, false while it still runs. A
  // program that cannot be waited for (reaped elsewhere) counts as ended with 0.
  virtual bool WaitForExitWithin(unsigned timeoutMs, int* exitCode) = 0;
};

class IProcessLauncher {
 public:
  virtual ~IProcessLauncher() = default;
  // Starts the program at the absolute `path` with `argv` (argv[0] included), without a
  // shell and with no descriptor of ours inherited. With wait, waits for its end and
  // stores its exit code (-1 when it ended by a signal) in *exitCode when not null.
  // False when it could not be started (or waited for).
  virtual bool Run(const std::string& path, const std::vector<std::string>& argv, bool wait, int* exitCode) = 0;
  // As Run with wait, but waits at most `timeoutMs`: a program still running then is
  // killed and reaped, and the answer is false. Launchers that cannot bound a wait (test
  // doubles) simply run and wait.
  virtual bool RunWithin(const std::string& path, const std::vector<std::string>& argv, unsigned timeoutMs,
                         int* exitCode) {
    (void)timeoutMs;
    return Run(path, argv, true, exitCode);
  }
  // As Run without wait, handing out the program's end to wait for in *end. Launchers that
  // cannot watch a program (test doubles) start it with Run and hand out no end.
  virtual bool Start(const std::string& path, const std::vector<std::string>& argv, std::unique_ptr<IProgramEnd>* end) {
    end->reset();
    return Run(path, argv, false, nullptr);
  }
};

// posix_spawn; the child gets the caller's environment. A child that is not waited for
// is reaped when it ends.
class CSystemProcessLauncher : public IProcessLauncher {
 public:
  bool Run(const std::string& path, const std::vector<std::string>& argv, bool wait, int* exitCode) override;
  bool RunWithin(const std::string& path, const std::vector<std::string>& argv, unsigned timeoutMs,
                 int* exitCode) override;
  bool Start(const std::string& path, const std::vector<std::string>& argv, std::unique_ptr<IProgramEnd>* end) override;
};

class IPowerControl {
 public:
  virtual ~IPowerControl() = default;
  // Powers the machine off at once (running programs are not asked); returns once the
  // request has been handed over, true when it was.
  virtual bool PowerOff() = 0;
};

// Runs "/sbin/shutdown -P now" through a launcher and waits for it, at most kWaitMs.
class CSystemPowerControl : public IPowerControl {
 public:
  static constexpr unsigned kWaitMs = 30000;

  explicit CSystemPowerControl(IProcessLauncher& launcher) : m_launcher(launcher) {}
  bool PowerOff() override;

 private:
  IProcessLauncher& m_launcher;
};

class IInstallerLauncher {
 public:
  virtual ~IInstallerLauncher() = default;
  // Starts a downloaded installer without waiting for it.
  virtual bool LaunchInstaller(const std::string& path) = 0;
};

// True when the caller may run what lies at `path` by that path: an absolute path whose
// every component is opened without following a link, to a regular file of one link that
// is the caller's or root's and writable by its owner alone, in folders on the way that
// are the caller's or root's and writable by their owner alone or sticky (as /tmp). No
// one else can then rename, link or rewrite what the path names before it runs.
bool IsTrustedToRun(const std::string& path);

// Copies the opened file `source` as `name` into `folder`, the caller's own and writable by
// the caller alone (each level opened without following a link), so that what is later
// run by the copy's path is the bytes checked on `source`, whatever is renamed meanwhile
// where `source` lay. A stale copy is removed first; the copy is written under a temporary
// name and renamed into place, the caller's alone (0600), executable (0700) when `source`
// is. The copy's path, or empty.
std::string CopyToRun(int source, const std::string& folder, const std::string& name);

// Starts the installer itself, with its path as the only argument, when IsTrustedToRun.
class CSystemInstallerLauncher : public IInstallerLauncher {
 public:
  explicit CSystemInstallerLauncher(IProcessLauncher& launcher) : m_launcher(launcher) {}
  bool LaunchInstaller(const std::string& path) override;

 private:
  IProcessLauncher& m_launcher;
};

}  // namespace platform
