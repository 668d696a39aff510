// The string-table build step on table files of its own: a table split over several
// files, an id repeated with the same text, and one repeated with another text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

struct Case {
  const char* name;
  const char* first;   // "app.tsv"
  const char* second;  // "app.more.tsv"
  bool succeeds;
  std::vector<const char*> generated;  // lines the output must hold
};

const Case kCases[] = {
    {"split table", "1\tone\n", "2\ttwo\n", true, {"{\"app\", 1u, u\"one\"}", "{\"app\", 2u, u\"two\"}"}},
    {"same text twice", "1\tone\n", "1\tone\n2\ttwo\n", true, {"{\"app\", 1u, u\"one\"}", "{\"app\", 2u, u\"two\"}"}},
    {"two texts", "1\tone\n", "1\tanother\n", false, {}},
};

TEST(StringTableGen, TablesSpanFilesAndRepeatsMustAgree) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    PutFile(root / "app.tsv", c.first);
    PutFile(root / "app.more.tsv", c.second);
    ChildProcess child = ChildProcess::Start(VANTYX_STRING_TABLE_GEN,
                                             {root / "out.cpp", root / "app.tsv", root / "app.more.tsv"});
    child.ReadToEnd();
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.succeeds);
    if (!c.succeeds) continue;
    const std::string out = GetFile(root / "out.cpp");
    for (const char* line : c.generated) EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_NE(out.find("kStringEntryCount = 2;"), std::string::npos);
  }
}

}  // namespace
