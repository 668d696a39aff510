/*
 * Checks PrepareMachinePlaces, which makes the machine-wide folders under the relocated test root.
 * A CountingLauncher records each command it is asked to run without running any, so the tests can
 * confirm nothing is launched. Each folder must end up a directory of mode 02770. An existing
 * looser folder is tightened, and a symbolic link in a folder's place is left as it is while the
 * call reports failure.
 */
#include "platform/fs/machine_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/roots.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Counts what it was asked to run and starts nothing.
class CountingLauncher : public platform::IProcessLauncher {
 public:
  // Counts the request in runs and reports success with exit code 0.
  bool Run(const std::string&, const std::vector<std::string>&, bool, int* exitCode) override {
    ++runs;
    if (exitCode) *exitCode = 0;
    return true;
  }
  int runs = 0;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // Returns 0 on failure, so a missing path fails both the S_ISDIR check and the mode check.
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST(MachinePlaces, EveryFolderIsMadeSetGroupAndGroupOnly) {
  testing_support::TempRoot root;
  CountingLauncher launcher;
  ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
  for (const std::string& dir : {root / "var/lib/vantyx", platform::CommonDocumentsFolder(), platform::RegistryFolder(),
                                 platform::ServiceManagerFolder(), root / "run/vantyx",
                                 platform::KernelObjectDirectory()}) {
    EXPECT_TRUE(S_ISDIR(ModeOf(dir))) << dir;
    // 02770 is set-group-ID plus read, write and search for owner and group, and nothing for
    // others.
    EXPECT_EQ(ModeOf(dir) & 07777, mode_t(02770)) << dir;
  }
  // A relocated root never adds a group to the machine.
  EXPECT_EQ(launcher.runs, 0);
  // A second install finds everything in place.
  EXPECT_TRUE(platform::PrepareMachinePlaces(launcher));
}

TEST(MachinePlaces, AnExistingFolderIsTightenedAndALinkIsLeftAlone) {
  testing_support::TempRoot root;
  fs::create_directories(platform::RegistryFolder());
  fs::permissions(platform::RegistryFolder(), fs::perms(0777));
  const std::string outside = root / "outside";
  fs::create_directories(outside);
  fs::permissions(outside, fs::perms(0755));
  fs::create_directory_symlink(outside, platform::CommonDocumentsFolder());

  CountingLauncher launcher;
  // The link in place of a folder makes the whole call report failure.
  EXPECT_FALSE(platform::PrepareMachinePlaces(launcher));
  EXPECT_EQ(ModeOf(platform::RegistryFolder()) & 07777, mode_t(02770));
  EXPECT_TRUE(S_ISLNK(ModeOf(platform::CommonDocumentsFolder())));
  // The link's target keeps 0755, so no mode change went through the link.
  EXPECT_EQ(ModeOf(outside) & 07777, mode_t(0755));
  // The folders after the link are still made.
  EXPECT_EQ(ModeOf(platform::KernelObjectDirectory()) & 07777, mode_t(02770));
}

}  // namespace
