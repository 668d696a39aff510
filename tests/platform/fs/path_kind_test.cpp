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

}  // namespace
