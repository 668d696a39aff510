#include "platform/fs/fit_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

namespace {

using platform::FitName;
using platform::FitUtf8Name;
using platform::NameCase;

bool IsDigestTail(std::string_view tail) {
  if (tail.size() != platform::kNameDigestLength || tail[0] != '+') return false;
  for (char c : tail.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

TEST(FitName, NamesThatFitStayAsTheyAre) {
  const std::u16string names[] = {u"a", u"user@example.cn", std::u16string(128, u'\u5c9a'), u"A+0123"};
  for (const std::u16string& name : names) {
    EXPECT_EQ(FitName(name, 128, NameCase::Kept), name);
    EXPECT_EQ(FitName(name, 128, NameCase::Folded), name);
    const std::string utf8 = platform::Utf16ToUtf8(name);
    EXPECT_EQ(FitUtf8Name(utf8, 384), utf8);
  }
}

TEST(FitName, LongNamesKeepAPrefixAndTheDigestOfTheWholeName) {
  const struct {
    std::u16string name;
    size_t limit;
    size_t kept;  // units of the name before the digest
  } cases[] = {
      {std::u16string(129, u'a'), 128, 63},
      {std::u16string(256, u'\u5c9a'), 255, 190},
      // A surrogate pair straddling the cut is left out whole.
      {std::u16string(62, u'a') + u"\U0002000B" + std::u16string(100, u'b'), 128, 62},
  };
  for (const auto& c : cases) {
    const std::u16string fitted = FitName(c.name, c.limit, NameCase::Kept);
    EXPECT_LE(fitted.size(), c.limit);
    EXPECT_EQ(fitted.substr(0, c.kept), c.name.substr(0, c.kept));
    EXPECT_TRUE(IsDigestTail(platform::Utf16ToUtf8(fitted.substr(c.kept)))) << platform::Utf16ToUtf8(fitted);
    EXPECT_EQ(FitName(c.name, c.limit, NameCase::Kept), fitted);  // the same in every call
  }
}

TEST(FitName, NamesDifferingAnywhereStayApartAndCaseMeetsOnlyWhenFolded) {
  const std::u16string base(300, u'x');
  std::u16string last = base, first = base, upper = base;
  last.back() = u'y';
  first.front() = u'y';
  upper[150] = u'X';  // in the kept part
  upper[250] = u'X';  // in the part the digest stands for
  const std::u16string fitted = FitName(base, 255, NameCase::Folded);
  EXPECT_NE(FitName(last, 255, NameCase::Folded), fitted);
  EXPECT_NE(FitName(first, 255, NameCase::Folded), fitted);
  // The kept part keeps its case; the names still compare equal without regard to it.
  EXPECT_TRUE(platform::IEquals(FitName(upper, 255, NameCase::Folded), fitted));
  EXPECT_FALSE(platform::IEquals(FitName(upper, 255, NameCase::Kept), FitName(base, 255, NameCase::Kept)));
}

TEST(FitName, Utf8NamesAreCutAtACharacterBoundary) {
  // 256 CJK characters: 768 bytes, three to a character.
  std::string name;
  for (int i = 0; i < 256; ++i) name += "\xE5\xB2\x9A";
  std::string twin = name;
  twin.replace(twin.size() - 3, 3, "\xE5\xB2\x9B");
  const std::string fitted = FitUtf8Name(name, 255);
  ASSERT_LE(fitted.size(), 255u);
  const size_t plus = fitted.size() - platform::kNameDigestLength;
  EXPECT_EQ(plus % 3, 0u);
  EXPECT_EQ(fitted.substr(0, plus), name.substr(0, plus));
  EXPECT_TRUE(IsDigestTail(std::string_view(fitted).substr(plus)));
  EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(fitted)), fitted);  // still valid UTF-8
  EXPECT_NE(FitUtf8Name(twin, 255), fitted);
}

}  // namespace
