// Whether a database file is there: only a name or folder that does not exist is "none";
// a look-up that fails otherwise cannot be told from a file that is there.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/base/convert.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/pass_through_io.h"
#include "tests/support/temp_root.h"

namespace {

// The POSIX layer, but every status look-up by name fails with `error`.
class FailingStatIo final : public testing_support::PassThroughIo {
 public:
  explicit FailingStatIo(int error) : m_error(error) {}
  int StatAt(int, const char*, struct stat*, int) override {
    errno = m_error;
    return -1;
  }

 private:
  const int m_error;
};

struct Row {
  const char* name;
  const char* path;  // under the test's folder, which holds the file "there"
  int error;         // 0: the real look-up
  HRESULT expected;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"ThereIsThere", "there", 0, S_OK},
    {"AMissingNameIsNone", "missing", 0, S_FALSE},
    {"AMissingFolderIsNone", "missing/VantyxStorage.db", 0, S_FALSE},
    {"BelowAFileIsNone", "there/VantyxStorage.db", 0, S_FALSE},
    {"AnIoErrorIsNotNone", "there", EIO, E_FAIL},
    {"ADeniedFolderIsNotNone", "there", EACCES, E_FAIL},
};

class DataBaseFilePresentTest : public ::testing::TestWithParam<Row> {};

TEST_P(DataBaseFilePresentTest, TellsNoneOnlyWhenNothingIsThere) {
  testing_support::TempRoot root;
  std::ofstream(root / "there") << "x";
  const Row& row = GetParam();
  FailingStatIo io(row.error);
  if (row.error != 0) platform::SetIoForTest(&io);
  const HRESULT present = DataBaseFilePresent(platform::Utf8ToUtf16(root / row.path));
  platform::SetIoForTest(nullptr);
  EXPECT_EQ(present, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, DataBaseFilePresentTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
