#include "platform/fs/received_file.h"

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

TEST(ReceivedFile, CreatesWithoutReplacingOrFollowingLinks) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::ReceivedFile file;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "new.txt", "", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "data", 4), 4);
    EXPECT_FALSE(testing_support::Exists(folder + "/new.txt"));  // not yet named
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/new.txt"), "data");

  platform::ReceivedFile file;
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "new.txt", "", &file), platform::ERROR_FILE_EXISTS);
  for (const char* bad : {"", ".", "..", "../escape.txt", "sub/x.txt"}) {
    EXPECT_EQ(platform::ReceivedFile::Create(folder, bad, "", &file), platform::ERROR_INVALID_PARAMETER) << bad;
  }
  // A folder that is a link is refused; a dangling link in the folder counts as taken.
  ASSERT_EQ(symlink(folder.c_str(), (root / "linked").c_str()), 0);
  EXPECT_EQ(platform::ReceivedFile::Create(root / "linked", "x.txt", "", &file), platform::ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(symlink((root / "target.txt").c_str(), (folder + "/dangling.txt").c_str()), 0);
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "dangling.txt", "", &file), platform::ERROR_FILE_EXISTS);
  EXPECT_FALSE(testing_support::Exists(root / "target.txt"));

  // Another file taking the name meanwhile is not replaced; an uncommitted file is removed.
  {
    platform::ReceivedFile late;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "race.txt", "", &late), platform::ERROR_SUCCESS);
    testing_support::PutFile(folder + "/race.txt", "first");
    EXPECT_EQ(late.Commit(), platform::ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/race.txt"), "first");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);  // new.txt, dangling.txt, race.txt
}

TEST(ReceivedFile, NamedTemporaryFileAndCommitUnderAnotherName) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::ReceivedFile file;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "a.txt", "a.txt.part", &file), platform::ERROR_SUCCESS);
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
    platform::ReceivedFile file;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "c.txt", "c.txt.part", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "c", 1), 1);
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_FALSE(testing_support::Exists(root / "elsewhere.txt"));
  EXPECT_EQ(testing_support::GetFile(folder + "/c.txt"), "c");
  platform::ReceivedFile file;
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "d.txt", "sub/d.part", &file), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
