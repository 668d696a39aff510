#include "platform/proc/process_launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

// Records what it was asked to run and starts nothing.
class RecordingLauncher : public platform::IProcessLauncher {
 public:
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
  ASSERT_TRUE(launcher.Run(helper, {"launch_args_helper", out, "a b", "$(touch " + marker + ")", "; echo x", "*"}, true,
                           &exitCode));
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(testing_support::GetFile(out), "a b\n$(touch " + marker + ")\n; echo x\n*\n");
  EXPECT_FALSE(testing_support::Exists(marker));
}

TEST(ProcessLauncher, RefusesRelativePathsAndMissingPrograms) {
  platform::CSystemProcessLauncher launcher;
  EXPECT_FALSE(launcher.Run("launch_args_helper", {"x"}, true, nullptr));
  EXPECT_FALSE(launcher.Run("/nonexistent/program", {"program"}, true, nullptr));
  EXPECT_FALSE(launcher.Run("/bin/true", {}, true, nullptr));
}

TEST(ProcessLauncher, BoundedRunKillsAProgramThatOutlivesItsTime) {
  platform::CSystemProcessLauncher launcher;
  int exitCode = -1;
  EXPECT_TRUE(launcher.RunWithin("/bin/true", {"true"}, 20000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  exitCode = 5;
  EXPECT_FALSE(launcher.RunWithin("/bin/sleep", {"sleep", "600"}, 100, &exitCode));
  EXPECT_EQ(exitCode, 5);  // untouched: the program was killed and reaped
  EXPECT_FALSE(launcher.RunWithin("sleep", {"sleep", "1"}, 100, nullptr));
}

TEST(ProcessLauncher, PowerOffAndInstallerGoThroughTheLauncher) {
  testing_support::TempRoot root;
  RecordingLauncher launcher;
  platform::CSystemPowerControl power(launcher);
  EXPECT_TRUE(power.PowerOff());
  ASSERT_EQ(launcher.runs.size(), 1u);
  EXPECT_EQ(launcher.runs[0].path, "/sbin/shutdown");
  EXPECT_EQ(launcher.runs[0].argv, (std::vector<std::string>{"shutdown", "-P", "now"}));
  EXPECT_TRUE(launcher.runs[0].wait);

  platform::CSystemInstallerLauncher installer(launcher);
  const std::string setup = root / "setup.run";
  testing_support::PutFile(setup, "#!/bin/sh\n");
  EXPECT_TRUE(installer.LaunchInstaller(setup));
  ASSERT_EQ(launcher.runs.size(), 2u);
  EXPECT_EQ(launcher.runs[1].argv, (std::vector<std::string>{setup}));
  EXPECT_FALSE(launcher.runs[1].wait);

  // Neither a link, a folder, a relative path nor a missing file is started.
  const std::string link = root / "link.run";
  ASSERT_EQ(symlink(setup.c_str(), link.c_str()), 0);
  for (const std::string& bad : {link, root.Path(), std::string("setup.run"), root / "missing.run"}) {
    EXPECT_FALSE(installer.LaunchInstaller(bad)) << bad;
  }
  EXPECT_EQ(launcher.runs.size(), 2u);
}

}  // namespace
