/*
 * These tests check the text conversions. UTF-8 and UTF-16 round-trip, and malformed input in
 * either direction becomes U+FFFD. Code-page conversions report failure for an unknown page.
 * ASCII-only case folding, comparison and bounded copy are checked as well.
 */
#include <gtest/gtest.h>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

using namespace platform;

TEST(Text, Utf8AndUtf16RoundTrip) {
  // The samples cover an empty string, BMP CJK characters, and a supplementary-plane character
  // that takes a surrogate pair in UTF-16.
  const std::u16string samples[] = {u"", u"plain", u"\u5C9A\u5C7F\u574A", u"\U0001F600 pair"};
  for (const auto& s : samples) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  // Each malformed sequence yields one U+FFFD, and decoding resumes after it. In "\xE4\xB8x", for
  // example, the 'x' survives.
  const std::pair<std::string, std::u16string> utf8[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},               // truncated at the end
      {"\xC0\xAF", u"\uFFFD"},             // overlong
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xE4\xB8x", u"\uFFFDx"},           // broken sequence
  };
  for (const auto& [in, want] : utf8) EXPECT_EQ(Utf8ToUtf16(in), want);
  // A lone high surrogate encodes as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");

  std::u16string out;
  ASSERT_TRUE(MultiByteToWide(936, "\xD6\xD0\xFF", out));
  EXPECT_EQ(out, u"\u4E2D\uFFFD");
}

TEST(Text, CodePages) {
  std::string bytes;
  ASSERT_TRUE(WideToMultiByte(936, u"\u4E2Dx", bytes));
  EXPECT_EQ(bytes, "\xD6\xD0x");
  ASSERT_TRUE(WideToMultiByte(1252, u"a\u4E2Db", bytes));
  // A character the code page lacks becomes '?' instead of failing the conversion.
  EXPECT_EQ(bytes, "a?b");
  std::u16string wide;
  ASSERT_TRUE(MultiByteToWide(CP_ACP, "\xD6\xD0", wide));  // the default ANSI code page is GBK
  EXPECT_EQ(wide, u"\u4E2D");
  EXPECT_FALSE(MultiByteToWide(99999, "x", wide));
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(WStrICmp(u"ABC", u"abc"), 0);
  EXPECT_NE(WStrICmp(u"\u00C4", u"\u00E4"), 0);
  EXPECT_LT(WStrICmp(u"ab", u"abc"), 0);
  EXPECT_EQ(WStrNICmp(u"abX", u"ABy", 2), 0);
  EXPECT_TRUE(IEquals(u"Global\\Name", u"global\\NAME"));
  EXPECT_EQ(ToLowerAscii(u"AZ\u00C4"), u"az\u00C4");
  WCHAR buf[4];
  // A buffer of 4 keeps 3 characters and the terminator.
  WStrCopy(buf, 4, u"truncate");
  EXPECT_EQ(std::u16string(buf), u"tru");
}
