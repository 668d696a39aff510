// Folders opened where they are made when missing: each level of a path, links on the way
// followed; one level below a held folder, with its mode and never through a link.
#include "platform/fs/made_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

unsigned ModeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? unsigned(st.st_mode & 07777) : 0;
}

TEST(MadeFolder, EveryMissingLevelIsMadeAndLinksOnTheWayAreFollowed) {
  testing_support::TempRoot root;
  std::filesystem::create_directories(root / "real");
  std::filesystem::create_symlink(root / "real", root / "link");
  platform::UniqueFd made = platform::MakeAndOpenFolder(root / "link/a/b");
  ASSERT_TRUE(made.Valid());
  EXPECT_TRUE(std::filesystem::is_directory(root / "real/a/b"));
  EXPECT_TRUE(platform::MakeAndOpenFolder(root / "link/a/b").Valid());  // there already
  testing_support::PutFile(root / "file", "x");
  EXPECT_FALSE(platform::MakeAndOpenFolder(root / "file").Valid());
  EXPECT_FALSE(platform::MakeAndOpenFolder(root / "file/below").Valid());
}

TEST(MadeFolder, ALevelIsMadeWithItsModeAndNeverThroughALink) {
  testing_support::TempRoot root;
  const mode_t mask = ::umask(022);
  platform::UniqueFd parent = platform::MakeAndOpenFolder(root.Path());
  ASSERT_TRUE(parent.Valid());
  platform::UniqueFd level = platform::MakeAndOpenLevel(parent.Get(), "own", 0700);
  ASSERT_TRUE(level.Valid());
  EXPECT_EQ(ModeOf(level.Get()), 0700u);
  EXPECT_TRUE(platform::MakeAndOpenLevel(parent.Get(), "own", 0700).Valid());  // there already
  std::filesystem::create_symlink(root / "own", root / "link");
  testing_support::PutFile(root / "file", "x");
  for (const char* name : {"link", "file"}) {
    EXPECT_FALSE(platform::MakeAndOpenLevel(parent.Get(), name, 0700).Valid()) << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(root / "link"));
  ::umask(mask);
}

}  // namespace
