// Folders opened where they are made when missing: each level of a path, links on the way
// followed; one level below a held folder, with its mode and never through a link.
#include "platform/fs/made_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The levels above a path are made with the mode given, the path itself is not; a file
// in the way stops them with its error.
TEST(MadeFolder, TheLevelsAboveAPathAreMadeAndAFileInTheWayStopsThem) {
  testing_support::TempRoot root;
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(platform::MakeLevelsAbove(root / "a/b/c", 0750));
  struct stat st;
  ASSERT_EQ(::stat((root / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_FALSE(std::filesystem::exists(root / "a/b/c"));
  EXPECT_TRUE(platform::MakeLevelsAbove(root / "a/b/c", 0700));  // there already
  testing_support::PutFile(root / "file", "x");
  errno = 0;
  EXPECT_FALSE(platform::MakeLevelsAbove(root / "file/d/e", 0750));
  EXPECT_EQ(errno, ENOTDIR);
  ::umask(mask);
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
