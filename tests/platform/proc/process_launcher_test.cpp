/*
 * Tests the process launcher and the two wrappers built on it: CSystemPowerControl, and
 * CSystemInstallerLauncher with its path checks and CopyToRun. CSystemProcessLauncher is run for
 * real against helper programs and /bin tools, to check that arguments pass through unchanged,
 * that relative paths, missing programs and empty argument lists are refused, that a bounded run
 * kills an overdue child, and what signal, session and process-group state the child starts with.
 * The wrappers are given a RecordingLauncher, so the tests see exactly which path and arguments
 * would be run without starting anything. Rows that need a second user are skipped unless the
 * tests run as root.
 */
#include "platform/proc/process_launcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

namespace {

// Records what it was asked to run and starts nothing.
class RecordingLauncher : public platform::IProcessLauncher {
 public:
  // Records every call and reports success with exit code 0, so a wrapper's requests can be
  // checked without starting a program.
  bool Run(const std::string& path, const std::vector<std::string>& argv, bool wait, int* exitCode) override {
    runs.push_back({path, argv, wait});
    if (exitCode) *exitCode = 0;
    return true;
  }
  struct RunCall {
    std::string path;
    std::vector<std::string> argv;
    bool wait;
  };
  std::vector<RunCall> runs;
};

TEST(ProcessLauncher, PassesArgumentsUnchangedWithoutAShell) {
  testing_support::TempRoot root;
  const std::string out = root / "args.txt";
  const std::string marker = root / "marker";
  platform::CSystemProcessLauncher launcher;
  int exitCode = 0;
  const std::string helper = testing_support::ExecutableFolder() + "launch_args_helper";
  // argv[0] is passed explicitly. The helper writes every argument after the output path on its
  // own line and exits with 7, so the file shows exactly what arrived.
  ASSERT_TRUE(launcher.Run(helper, {"launch_args_helper", out, "a b", "$(touch " + marker + ")", "; echo x", "*"}, true,
                           &exitCode));
  EXPECT_EQ(exitCode, 7);
  // A shell would split "a b", run the `$(touch …)`, treat `;` as a separator and expand `*`.
  // Verbatim lines and a missing marker show that none of this happened.
  EXPECT_EQ(testing_support::GetFile(out), "a b\n$(touch " + marker + ")\n; echo x\n*\n");
  EXPECT_FALSE(testing_support::Exists(marker));
}

TEST(ProcessLauncher, RefusesRelativePathsAndMissingPrograms) {
  platform::CSystemProcessLauncher launcher;
  EXPECT_FALSE(launcher.Run("launch_args_helper", {"x"}, true, nullptr));
  EXPECT_FALSE(launcher.Run("/nonexistent/program", {"program"}, true, nullptr));
  // An empty argument list is refused even for an absolute, existing program.
  EXPECT_FALSE(launcher.Run("/bin/true", {}, true, nullptr));
}

TEST(ProcessLauncher, BoundedRunKillsAProgramThatOutlivesItsTime) {
  platform::CSystemProcessLauncher launcher;
  int exitCode = -1;
  // The bound is in milliseconds; /bin/true ends well within it.
  EXPECT_TRUE(launcher.RunWithin("/bin/true", {"true"}, 20000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  exitCode = 5;
  // After 100 ms the sleep is killed and the call returns false; exitCode is left at its old
  // value.
  EXPECT_FALSE(launcher.RunWithin("/bin/sleep", {"sleep", "600"}, 100, &exitCode));
  EXPECT_EQ(exitCode, 5);  // untouched: the program was killed and reaped
  EXPECT_FALSE(launcher.RunWithin("sleep", {"sleep", "1"}, 100, nullptr));
}

TEST(ProcessLauncher, AChildHasASessionOfItsOwnNoBlockedSignalAndTheDefaultSigpipe) {
  testing_support::TempRoot root;
  const std::string out = root / "status.txt";
  // The starting thread blocks a signal and the process ignores SIGPIPE; the child keeps neither.
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // Both changes are undone right after Run, before any ASSERT, so a failure cannot leave them in
  // place for later tests.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  platform::CSystemProcessLauncher launcher;
  int exitCode = -1;
  // With `sh -c`, the first argument after the script becomes `$0`, here the output path. `exec`
  // makes cat the process whose /proc/self is read, so its state is the child's own.
  const bool ran = launcher.Run("/bin/sh", {"sh", "-c", "exec cat /proc/self/status /proc/self/stat > \"$0\"", out},
                                true, &exitCode);
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ASSERT_TRUE(ran);
  ASSERT_EQ(exitCode, 0);

  std::istringstream lines(testing_support::GetFile(out));
  std::string line, blocked, ignored, stat;
  while (std::getline(lines, line)) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(7);
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
    // In /proc/PID/stat the line starts with the pid, while every status line starts with a field
    // name, so the one line that starts with a digit is the stat line.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) stat = line;
  }
  ASSERT_FALSE(blocked.empty());
  ASSERT_FALSE(ignored.empty());
  // SigBlk is a hex mask; zero means the child blocks nothing, not even the SIGUSR1 blocked in the
  // starting thread.
  EXPECT_EQ(std::strtoull(blocked.c_str(), nullptr, 16), 0u);
  // Signal n is bit n-1 of the mask; that bit must be clear, so SIGPIPE is back to its default.
  EXPECT_EQ(std::strtoull(ignored.c_str(), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
  // /proc/PID/stat: pid (comm) state ppid pgrp session ...
  std::istringstream fields(stat);
  std::string pid, comm, state, ppid, group, session;
  // Splitting on spaces works because the comm field here is "(cat)", which has no space in it.
  fields >> pid >> comm >> state >> ppid >> group >> session;
  // Session and process-group ids equal to the pid show that the child leads a new session.
  EXPECT_EQ(session, pid);
  EXPECT_EQ(group, pid);
}

TEST(ProcessLauncher, PowerOffAndInstallerGoThroughTheLauncher) {
  testing_support::TempRoot root;
  RecordingLauncher launcher;
  platform::CSystemPowerControl power(launcher);
  EXPECT_TRUE(power.PowerOff());
  ASSERT_EQ(launcher.runs.size(), 1u);
  EXPECT_EQ(launcher.runs[0].path, "/sbin/shutdown");
  // Power-off runs /sbin/shutdown with "-P now" and waits for it.
  EXPECT_EQ(launcher.runs[0].argv, (std::vector<std::string>{"shutdown", "-P", "now"}));
  EXPECT_TRUE(launcher.runs[0].wait);

  platform::CSystemInstallerLauncher installer(launcher);
  const std::string setup = root / "setup.run";
  testing_support::PutFile(setup, "#!/bin/sh\n");
  EXPECT_TRUE(installer.LaunchInstaller(setup));
  ASSERT_EQ(launcher.runs.size(), 2u);
  // The installer is run by its path alone, with no further arguments, and is not waited for.
  EXPECT_EQ(launcher.runs[1].argv, (std::vector<std::string>{setup}));
  EXPECT_FALSE(launcher.runs[1].wait);

  // Neither call launches anything beyond its single recorded run.
  EXPECT_EQ(launcher.runs.size(), 2u);
}

// The installer is started by path: only a file that no one but the caller (or root) can
// rename, link or rewrite before it runs is started.
TEST(ProcessLauncher, InstallerStartsOnlyWhatNoOneElseCanChange) {
  testing_support::TempRoot root;
  // Rows that change a file's or folder's owner need root; without it they are skipped and
  // reported.
  const bool asRoot = testing_support::CanActAsGroupMember();
  const uid_t member = testing_support::kGroupMemberUid;
  const struct {
    const char* name;
    unsigned folderMode;
    unsigned fileMode;
    std::function<std::string(const std::string& file)> path;  // what is handed over
    bool started;
    bool needsRoot;
  } cases[] = {
      {"the caller's file in the caller's folder", 0700, 0700, [](const std::string& f) { return f; }, true, false},
      {"in a sticky folder others may write", 01777, 0700, [](const std::string& f) { return f; }, true, false},
      {"in a folder others may write", 0777, 0700, [](const std::string& f) { return f; }, false, false},
      {"in a group-writable folder", 0770, 0700, [](const std::string& f) { return f; }, false, false},
      {"group-writable file", 0700, 0770, [](const std::string& f) { return f; }, false, false},
      {"file others may write", 0700, 0702, [](const std::string& f) { return f; }, false, false},
      {"file with a second link", 0700, 0700, [](const std::string& f) {
         EXPECT_EQ(::link(f.c_str(), (f + ".second").c_str()), 0);
         return f;
       }, false, false},
      {"a link to the file", 0700, 0700, [](const std::string& f) {
         EXPECT_EQ(::symlink(f.c_str(), (f + ".link").c_str()), 0);
         return f + ".link";
       }, false, false},
      {"a link on the way", 0700, 0700, [](const std::string& f) {
         const std::string folder = f.substr(0, f.rfind('/'));
         EXPECT_EQ(::symlink(folder.c_str(), (folder + ".link").c_str()), 0);
         return folder + ".link" + f.substr(f.rfind('/'));
       }, false, false},
      {"a folder", 0700, 0700, [](const std::string& f) { return f.substr(0, f.rfind('/')); }, false, false},
      {"a relative path", 0700, 0700, [](const std::string&) { return std::string("setup.run"); }, false, false},
      {"a missing file", 0700, 0700, [](const std::string& f) { return f + ".missing"; }, false, false},
      {"another user's file", 0755, 0700, [&](const std::string& f) {
         EXPECT_EQ(::chown(f.c_str(), member, gid_t(-1)), 0);
         return f;
       }, false, true},
      {"in another user's folder", 0755, 0700, [&](const std::string& f) {
         EXPECT_EQ(::chown(f.substr(0, f.rfind('/')).c_str(), member, gid_t(-1)), 0);
         return f;
       }, false, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !asRoot) {
      std::cout << "skipped without root (another user's file or folder): " << c.name << "\n";
      continue;
    }
    // Each row gets its own fresh folder, so links or owner changes from one row cannot affect
    // another.
    const std::string folder = root / ("row" + std::to_string(row++));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/setup.run";
    testing_support::PutFile(file, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    const std::string path = c.path(file);
    // The folder mode is set last, after the path function has made its links inside the
    // still-0700 folder.
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    RecordingLauncher launcher;
    platform::CSystemInstallerLauncher installer(launcher);
    // LaunchInstaller and IsTrustedToRun must agree on every row, and the launcher records a run
    // exactly when the path is accepted.
    EXPECT_EQ(installer.LaunchInstaller(path), c.started) << path;
    EXPECT_EQ(platform::IsTrustedToRun(path), c.started) << path;
    EXPECT_EQ(launcher.runs.size(), c.started ? 1u : 0u);
  }
}

// The copy a hand-over runs: the opened file's bytes, in a folder of the caller's alone,
// replacing a stale copy; nothing when the folder is not the caller's alone.
TEST(ProcessLauncher, CopyToRunCopiesTheOpenedBytesIntoTheCallersOwnFolder) {
  testing_support::TempRoot root;
  const struct {
    const char* name;
    unsigned sourceMode;
    unsigned folderMode;
    const char* folder;  // below the row's folder ("" the row's folder itself)
    const char* copyName;
    int copyMode;  // -1: no copy
    bool needsRoot;
  } cases[] = {
      {"executable installer", 0750, 0700, "", "setup.run", 0700, false},
      {"installer without an execute bit", 0640, 0700, "", "setup.run", 0600, false},
      {"folder group-writable", 0750, 0770, "", "setup.run", -1, false},
      {"folder others may write", 0750, 0777, "", "setup.run", -1, false},
      {"folder through a link", 0750, 0700, "link", "setup.run", -1, false},
      {"folder missing", 0750, 0700, "missing", "setup.run", -1, false},
      {"a name that is no base name", 0750, 0700, "", "../setup.run", -1, false},
      {"folder another user's", 0750, 0700, "", "setup.run", -1, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !testing_support::CanActAsGroupMember()) {
      std::cout << "skipped without root (another user's folder): " << c.name << "\n";
      continue;
    }
    const std::string base = root / ("copy" + std::to_string(row++));
    ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
    // The source lies beside the row's folder, not in it, so the folder's entries afterwards show
    // only what CopyToRun left.
    const std::string source = base + ".source";
    testing_support::PutFile(source, "checked bytes");
    ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
    // A stale copy and a link back to the folder itself exist in every row. The first shows
    // whether the copy replaced it; the second is the path that the "folder through a link" row
    // hands over.
    testing_support::PutFile(base + "/setup.run", "stale");
    ASSERT_EQ(::symlink(base.c_str(), (base + "/link").c_str()), 0);
    if (c.needsRoot) {
      // The owner changes while the folder is still 0700; its row mode is applied next.
      ASSERT_EQ(::chown(base.c_str(), testing_support::kGroupMemberUid, gid_t(-1)), 0);
    }
    ASSERT_EQ(::chmod(base.c_str(), c.folderMode), 0);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An empty folder field means the row's folder itself.
    const std::string folder = *c.folder ? base + "/" + c.folder : base;
    // The copy is made from the open descriptor, so it holds the bytes of the file that was
    // opened.
    const std::string copy = platform::CopyToRun(fd, folder, c.copyName);
    ::close(fd);
    if (c.copyMode < 0) {
      EXPECT_EQ(copy, "");
      EXPECT_EQ(testing_support::GetFile(base + "/setup.run"), "stale");
      continue;
    }
    EXPECT_EQ(copy, base + "/setup.run");
    EXPECT_EQ(testing_support::GetFile(copy), "checked bytes");
    struct stat st;
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    // Source 0750 gives a 0700 copy and 0640 gives 0600: the execute bit carries over for the
    // owner only, and group and other bits are dropped.
    EXPECT_EQ(st.st_mode & 07777, unsigned(c.copyMode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(platform::IsTrustedToRun(copy));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
      ++entries;
      EXPECT_TRUE(entry.path().filename() == "setup.run" || entry.path().filename() == "link") << entry.path();
    }
    // Exactly setup.run and the link remain, so no temporary or partial file is left.
    EXPECT_EQ(entries, 2u);  // no partial left behind
  }
}

}  // namespace
