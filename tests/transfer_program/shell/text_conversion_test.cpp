/*
 * Checks the shell's text helpers by table and by single cases: URL encoding, conversion from wide
 * text to GBK and to UTF-8, UTF-8 to wide text with its byte-order mark and bad bytes, ASCII
 * upper-casing in place, and freeing null. Each conversion is also driven with null, empty and
 * embedded-zero input to pin down where it stops.
 */
#include "transfer_program/shell/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Only ASCII letters and digits pass through unchanged; a blank becomes '+', and any other byte,
// including '-', '.', zero and 0xFF, becomes '%' and two upper-case hex digits.
TEST(TextConversion, UrlEncodeTable) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a b-c", "a+b%2Dc"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09", "AZaz09"},
      {"x@y.cn&p=1", "x%40y%2Ecn%26p%3D1"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

TEST(TextConversion, WideToAnsiUsesGbk) {
  EXPECT_EQ(WideToAnsi(u"\u4e2d"), "\xD6\xD0");
  EXPECT_EQ(WideToAnsi(std::u16string(u"12\u4e2d")), "12\xD6\xD0");
  EXPECT_EQ(WideToAnsi(u"\u0e01"), "?");  // not in GBK
  EXPECT_EQ(WideToAnsi(static_cast<const WCHAR*>(nullptr)), "");
}

TEST(TextConversion, WideToUtf8StopsAtTheFirstZero) {
  EXPECT_EQ(WideToUtf8(u"\u4e2d\u00e9"), "\xE4\xB8\xAD\xC3\xA9");
  // The five-unit string holds a zero at index 2, so only "ab" is converted even though the size
  // counts five.
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(WideToUtf8(std::u16string()), "");
  EXPECT_EQ(WideToUtf8(static_cast<const WCHAR*>(nullptr)), "");
}

TEST(TextConversion, Utf8ToWideTable) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xEF\xBB\xBF\x41", u"A"},
      {"\xEF\xBB\xBF", u""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\x41", u"\uFEFF" u"A"},  // one mark only
      {"", u""},
      {"\xE4\xB8\xAD", u"\u4e2d"},
      {"a\xFF" "b", u"a\uFFFDb"},
      {std::string("ab\0cd", 5), u"ab"},
  };
  // Each row runs through both overloads; only one leading byte-order mark is dropped, so the
  // third row keeps the second one as U+FEFF, a bad byte becomes U+FFFD, and an embedded zero ends
  // the text even when the length counts past it.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
    EXPECT_EQ(Utf8ToWide(c.in.data(), c.in.size()), c.out) << c.in;
  }
  EXPECT_EQ(Utf8ToWide("abc", 2), u"ab");  // exactly the given bytes
  EXPECT_EQ(Utf8ToWide(nullptr, 3), u"");
}

TEST(TextConversion, MakeUpperStringChangesOnlyAsciiLetters) {
  char16_t text[] = u"ab\u00e9z-\u4e2dQ";
  EXPECT_EQ(MakeUpperString(text), S_OK);
  EXPECT_EQ(std::u16string(text), u"AB\u00e9Z-\u4e2dQ");
  // A null buffer is refused with E_FAIL.
  EXPECT_EQ(MakeUpperString(nullptr), E_FAIL);
}

TEST(TextConversion, SafeFreeTakesNull) {
  SafeFree(nullptr);
  SafeFree(std::malloc(16));  // the leak check sees it freed
}

}  // namespace
