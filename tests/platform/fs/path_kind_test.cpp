// What lies at a path: Missing only where no such name or folder exists; a path that cannot
// be looked at is Unknown, never Missing (callers make a new thing where there is none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/fs/folders.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using platform::PathKind;

struct Row {
  const char* name;
  std::function<std::string(const std::string& root)> lay;  // the path to look at
  PathKind expected;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"AFolder", [](const std::string& r) { return r; }, PathKind::Folder},
    {"AFile",
     [](const std::string& r) {
       testing_support::PutFile(r + "/f", "x");
       return r + "/f";
     },
     PathKind::Other},
    {"ALinkIsNotFollowed",
     [](const std::string& r) {
       EXPECT_EQ(::symlink("missing", (r + "/l").c_str()), 0);
       return r + "/l";
     },
     PathKind::Link},
    {"NoSuchName", [](const std::string& r) { return r + "/none"; }, PathKind::Missing},
    {"NoSuchFolder", [](const std::string& r) { return r + "/none/x"; }, PathKind::Missing},
    {"BelowAFile",
     [](const std::string& r) {
       testing_support::PutFile(r + "/f", "x");
       return r + "/f/x";
     },
     PathKind::Missing},
    {"ThroughALoopOfLinks",
     [](const std::string& r) {
       EXPECT_EQ(::symlink("loop", (r + "/loop").c_str()), 0);
       return r + "/loop/x";
     },
     PathKind::Unknown},
};

class PathKindTest : public ::testing::TestWithParam<Row> {};

TEST_P(PathKindTest, TellsWhatLiesThere) {
  testing_support::TempRoot root;
  const std::string path = GetParam().lay(root.Path());
  EXPECT_EQ(platform::GetPathKind(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, PathKindTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Only an empty folder goes; a folder with an entry, and a link to an empty folder, stay.
TEST(RemoveEmptyFolder, RemovesOnlyAnEmptyFolder) {
  testing_support::TempRoot root;
  const std::string empty = root / "empty", full = root / "full", link = root / "link";
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  testing_support::PutFile(full + "/photo.jpg", "x");
  ASSERT_EQ(::symlink(empty.c_str(), link.c_str()), 0);
  EXPECT_FALSE(platform::RemoveEmptyFolder(link));
  EXPECT_EQ(platform::GetPathKind(link), PathKind::Link);
  EXPECT_FALSE(platform::RemoveEmptyFolder(full));
  EXPECT_EQ(platform::GetPathKind(full + "/photo.jpg"), PathKind::Other);
  EXPECT_TRUE(platform::RemoveEmptyFolder(empty));
  EXPECT_EQ(platform::GetPathKind(empty), PathKind::Missing);
}

// A path's folder and name, as the engine finds a database's log and journals beside it.
TEST(SplitPath, GivesTheFolderAndTheNameInIt) {
  const struct {
    const char* path;
    const char* folder;
    const char* name;
  } rows[] = {
      {"/var/lib/db", "/var/lib", "db"}, {"/db", "/", "db"}, {"db", ".", "db"},
      {"a/b", "a", "b"},                 {"a/", "a", ""},   {"", ".", ""},
  };
  for (const auto& row : rows) {
    const platform::PathSplit split = platform::SplitPath(row.path);
    EXPECT_EQ(split.folder, row.folder) << row.path;
    EXPECT_EQ(split.name, row.name) << row.path;
  }
}

// The name a UTF-16 path holds, as a download or an update names its file.
TEST(NameInPath, GivesWhatFollowsTheLastSlash) {
  const struct {
    const char16_t* path;
    const char16_t* name;
  } rows[] = {
      {u"/var/lib/Päckchen.txt", u"Päckchen.txt"}, {u"/db", u"db"}, {u"db", u"db"}, {u"a/", u""}, {u"", u""},
  };
  for (const auto& row : rows) EXPECT_EQ(platform::NameInPath(row.path), row.name);
}

}  // namespace
