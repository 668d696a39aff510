// A create counts its maker's marks without listing the database's folder: what that count
// decides against a limit is what a look at each listed account's mark decides.
#include "storage/service/account_marks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/fs/file_system_identity.h"
#include "tests/support/temp_root.h"

namespace {

// The other CAccountMarks below uses kDatabaseId + 1, which gives marks for a database at the same
// path but with another id; the expected counts show those are never counted.
constexpr UINT64 kDatabaseId = 0x1234;
constexpr size_t kListed = 6;

// Builds kListed accounts with keys "1" to "6" and names "Account1" to "Account6". Ghost keys
// start at 100, so they never match a listed key.
std::vector<LISTED_ACCOUNT> Listed() {
  std::vector<LISTED_ACCOUNT> listed;
  for (size_t i = 1; i <= kListed; ++i)
    listed.push_back({platform::Utf8ToUtf16(std::to_string(i)), platform::Utf8ToUtf16("Account" + std::to_string(i))});
  return listed;
}

// Expected equals listedMarked minus linked, because ghosts and elsewhere add nothing. For
// example, "marks with a second name" marks 4 and links 2, giving 2; "all of them" gives 4 - 1 =
// 3.
struct MarksCase {
  const char* what;
  size_t listedMarked;  // marks of the first listed accounts
  size_t ghosts;        // marks of entries not listed
  size_t elsewhere;     // marks of another database of the same name (another id)
  size_t linked;        // of the listed marks, those given a second name
  size_t expected;      // the exact count
};

class AccountMarksTest : public ::testing::TestWithParam<MarksCase> {
 protected:
  testing_support::TempRoot m_root;
  std::string m_database = m_root / "VantyxStorage.db";
};

TEST_P(AccountMarksTest, CountFromTheFolderDecidesAsTheExactCountAtEveryLimit) {
  const MarksCase& c = GetParam();
  const CAccountMarks marks(m_database, kDatabaseId);
  const std::vector<LISTED_ACCOUNT> listed = Listed();
  for (size_t i = 0; i < c.listedMarked; ++i)
    ASSERT_EQ(marks.Make(listed[i].key, listed[i].name), CAccountMarks::Made::kMade);
  for (size_t i = 0; i < c.ghosts; ++i)
    ASSERT_EQ(marks.Make(platform::Utf8ToUtf16(std::to_string(100 + i)), u"ghost"), CAccountMarks::Made::kMade);
  const CAccountMarks other(m_database, kDatabaseId + 1);
  for (size_t i = 0; i < c.elsewhere; ++i)
    ASSERT_EQ(other.Make(listed[i].key, listed[i].name), CAccountMarks::Made::kMade);
  for (size_t i = 0; i < c.linked; ++i) {
    const std::string path = marks.PathOf(listed[i].key, listed[i].name);
    // A hard link gives the mark file a second name; the cases expect each linked mark to drop out
    // of the exact count.
    ASSERT_EQ(::link(path.c_str(), (m_root / ("second-name-" + std::to_string(i))).c_str()), 0);
  }

  const uid_t self = platform::CurrentFileSystemUid();
  ASSERT_EQ(marks.CountOf(self, listed), c.expected) << c.what;
  // The limit runs to one past every mark made, so it also covers limits that no count can reach.
  for (size_t limit = 1; limit <= kListed + c.ghosts + c.elsewhere + 1; ++limit) {
    const size_t counted = marks.CountAgainst(self, listed, limit);
    // Together these checks say that CountAgainst never undercounts, reaches the limit exactly
    // when the exact count does, and equals the exact count whenever it reaches the limit. Below
    // the limit it may report more than the exact count.
    EXPECT_EQ(counted >= limit, c.expected >= limit) << c.what << ", limit " << limit;
    EXPECT_GE(counted, c.expected) << c.what << ", limit " << limit;
    if (counted >= limit) {
      EXPECT_EQ(counted, c.expected) << c.what << ", limit " << limit;
    }
    // Another uid owns none of the marks, so at limit 1 its count must be zero.
    EXPECT_LT(marks.CountAgainst(self + 1, listed, limit), limit) << c.what << ", another member";
  }
}

INSTANTIATE_TEST_SUITE_P(Marks, AccountMarksTest,
                         ::testing::Values(MarksCase{"no marks", 0, 0, 0, 0, 0},
                                           MarksCase{"every listed account marked", kListed, 0, 0, 0, kListed},
                                           MarksCase{"marks of entries not listed", 2, 5, 0, 0, 2},
                                           MarksCase{"marks of another database beside it", 3, 0, 4, 0, 3},
                                           MarksCase{"marks with a second name", 4, 0, 0, 2, 2},
                                           MarksCase{"all of them", 4, 3, 2, 1, 3}),
                         [](const ::testing::TestParamInfo<MarksCase>& info) {
                           // Cases are named by index because the `what` texts contain spaces.
                           return "Case" + std::to_string(info.index);
                         });

}  // namespace
