#include "platform/fs/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(ConfineToShares, Table) {
  testing_support::TempRoot root;
  const std::string share = root / "share";
  fs::create_directories(share + "/sub");
  fs::create_directories(root / "share2");
  testing_support::PutFile(share + "/a.txt", "a");
  testing_support::PutFile(share + "/sub/b.txt", "b");
  testing_support::PutFile(root / "share2/c.txt", "c");
  testing_support::PutFile(root / "secret.txt", "s");
  ASSERT_EQ(symlink((root / "secret.txt").c_str(), (share + "/out.txt").c_str()), 0);
  ASSERT_EQ(symlink((share + "/a.txt").c_str(), (share + "/in.txt").c_str()), 0);

  struct Case {
    std::string path;
    DWORD result;
    std::string resolved;
  };
  const Case cases[] = {
      {share + "/a.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/sub/b.txt", platform::ERROR_SUCCESS, share + "/sub/b.txt"},
      {share + "/sub/../a.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/../secret.txt", platform::ERROR_ACCESS_DENIED, ""},
      {share + "/sub/../../secret.txt", platform::ERROR_ACCESS_DENIED, ""},
      {root / "share2/c.txt", platform::ERROR_ACCESS_DENIED, ""},  // looks like the share's prefix
      {share + "/out.txt", platform::ERROR_ACCESS_DENIED, ""},     // a link leading out
      {share + "/in.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/sub", platform::ERROR_ACCESS_DENIED, ""},  // not a regular file
      {share + "/missing.txt", platform::ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    EXPECT_EQ(platform::ConfineToShares(c.path, {root / "other", share}, &resolved), c.result) << c.path;
    EXPECT_EQ(resolved, c.resolved) << c.path;
  }
}

TEST(IsPathInside, ComparesWholeComponents) {
  EXPECT_TRUE(platform::IsPathInside("/srv/share", "/srv/share"));
  EXPECT_TRUE(platform::IsPathInside("/srv/share/x", "/srv/share"));
  EXPECT_TRUE(platform::IsPathInside("/srv/x", "/"));
  EXPECT_FALSE(platform::IsPathInside("/srv/share2/x", "/srv/share"));
  EXPECT_FALSE(platform::IsPathInside("/srv", "/srv/share"));
}

TEST(UserFolderFile, CreatesWithoutReplacingOrFollowingLinks) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::UserFolderFile file;
    ASSERT_EQ(platform::UserFolderFile::Create(folder, "new.txt", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "data", 4), 4);
    EXPECT_FALSE(testing_support::Exists(folder + "/new.txt"));  // not yet named
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/new.txt"), "data");

  platform::UserFolderFile file;
  EXPECT_EQ(platform::UserFolderFile::Create(folder, "new.txt", &file), platform::ERROR_FILE_EXISTS);
  for (const char* bad : {"", ".", "..", "../escape.txt", "sub/x.txt"}) {
    EXPECT_EQ(platform::UserFolderFile::Create(folder, bad, &file), platform::ERROR_INVALID_PARAMETER) << bad;
  }
  // A folder that is a link is refused; a dangling link in the folder counts as taken.
  ASSERT_EQ(symlink(folder.c_str(), (root / "linked").c_str()), 0);
  EXPECT_EQ(platform::UserFolderFile::Create(root / "linked", "x.txt", &file), platform::ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(symlink((root / "target.txt").c_str(), (folder + "/dangling.txt").c_str()), 0);
  EXPECT_EQ(platform::UserFolderFile::Create(folder, "dangling.txt", &file), platform::ERROR_FILE_EXISTS);
  EXPECT_FALSE(testing_support::Exists(root / "target.txt"));

  // Another file taking the name meanwhile is not replaced; an uncommitted file is removed.
  {
    platform::UserFolderFile late;
    ASSERT_EQ(platform::UserFolderFile::Create(folder, "race.txt", &late), platform::ERROR_SUCCESS);
    testing_support::PutFile(folder + "/race.txt", "first");
    EXPECT_EQ(late.Commit(), platform::ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/race.txt"), "first");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);  // new.txt, dangling.txt, race.txt
}

TEST(UserFolderFile, NamedTemporaryFileAndCommitUnderAnotherName) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::UserFolderFile file;
    ASSERT_EQ(platform::UserFolderFile::Create(folder, "a.txt", "a.txt.part", &file), platform::ERROR_SUCCESS);
    EXPECT_TRUE(testing_support::Exists(folder + "/a.txt.part"));
    testing_support::PutFile(folder + "/a.txt", "taken meanwhile");
    EXPECT_EQ(file.Commit(), platform::ERROR_FILE_EXISTS);
    EXPECT_EQ(file.CommitAs("../b.txt"), platform::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(file.CommitAs("b.txt"), platform::ERROR_SUCCESS);
  }
  EXPECT_FALSE(testing_support::Exists(folder + "/a.txt.part"));
  EXPECT_TRUE(testing_support::Exists(folder + "/b.txt"));
  EXPECT_EQ(testing_support::GetFile(folder + "/a.txt"), "taken meanwhile");

  // A planted link at the temporary name is neither followed nor replaced: another name is used.
  ASSERT_EQ(symlink((root / "elsewhere.txt").c_str(), (folder + "/c.txt.part").c_str()), 0);
  {
    platform::UserFolderFile file;
    ASSERT_EQ(platform::UserFolderFile::Create(folder, "c.txt", "c.txt.part", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "c", 1), 1);
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_FALSE(testing_support::Exists(root / "elsewhere.txt"));
  EXPECT_EQ(testing_support::GetFile(folder + "/c.txt"), "c");
  platform::UserFolderFile file;
  EXPECT_EQ(platform::UserFolderFile::Create(folder, "d.txt", "sub/d.part", &file), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
