/*
 * Checks the string table through its two lookups: FindString gives an entry's text or nullptr,
 * and LoadResourceString gives a copy that is empty when nothing matches. The tests cover exact
 * texts for known table and id pairs, that missing tables, ids and a null table name find nothing,
 * and the order of kStringEntries.
 */
#include "platform/res/string_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct StringCase {
  const char* table;
  UINT id;
  const char16_t* text;
};

TEST(StringTable, AnswersTheExactTexts) {
  const StringCase cases[] = {
      {"orbeam", 582, u"短信收藏夹"},
      {"orbeam", 683, u"你确认永久删除所选择的短信？"},
      {"orbeam", 564, u" - 时间过滤: 开始：%s  结束: %s"},
      {"service_host", 139, u"Software\\Vantyx\\岚屿坊\\Login"},
      {"service_host", 135, u"email=%1&passwd=%2&&macs=%3"},
  };
  for (const StringCase& c : cases) {
    LPCWSTR text = platform::FindString(c.table, c.id);
    // ASSERT ends the test at the first missing entry, so the next line never builds a u16string
    // from nullptr.
    ASSERT_NE(text, nullptr) << c.table << " " << c.id;
    EXPECT_EQ(std::u16string(text), c.text) << c.table << " " << c.id;
  }
}

TEST(StringTable, KeepsControlCharactersOfTheTemplate) {
  std::u16string header = platform::LoadResourceString("service_host", 131);
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header.back(), u'\r');
  // The template holds real control characters, not backslash escapes, so no backslash may remain.
  EXPECT_EQ(header.find(u'\\'), std::u16string::npos);
  EXPECT_NE(header.find(u"Host: %1%4Content-Length: %3%4"), std::u16string::npos);
}

TEST(StringTable, MissingIdsAndTablesAnswerNothing) {
  EXPECT_EQ(platform::FindString("orbeam", 1), nullptr);
  EXPECT_EQ(platform::FindString("no_such_table", 582), nullptr);
  EXPECT_EQ(platform::FindString(nullptr, 582), nullptr);
  EXPECT_TRUE(platform::LoadResourceString("orbeam", 99999).empty());
}

TEST(StringTable, EntriesAreSortedForLookup) {
  // Starts at 1 because each entry is compared with the one before it; with fewer than two entries
  // nothing is checked.
  for (size_t i = 1; i < platform::kStringEntryCount; ++i) {
    const platform::StringEntry& a = platform::kStringEntries[i - 1];
    const platform::StringEntry& b = platform::kStringEntries[i];
    int c = std::strcmp(a.table, b.table);
    // Order is strict: ("orbeam", 564) before ("orbeam", 582) passes, but two equal pairs fail, so
    // duplicates are caught too.
    EXPECT_TRUE(c < 0 || (c == 0 && a.id < b.id)) << b.table << " " << b.id;
  }
}

}  // namespace
