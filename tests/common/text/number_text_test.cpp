/*
 * Checks decimal text in UTF-16: ParseDecimalInt64 reads a counted prefix into a 64-bit value, and
 * IsIntegerText and IsDecimalNumberText test whether the counted characters form a number. The
 * count, not the terminator, decides how much text is read.
 */
#include "common/text/number_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"

namespace {

TEST(ParseDecimalInt64, Table) {
  struct {
    const char16_t* text;
    int count;
    int64_t value;
  } cases[] = {
      {u"0", 1, 0},
      {u"12345", 5, 12345},
      {u"12345", 3, 123},
      {u"-1234567890123", 14, -1234567890123LL},
      {u"20130822090503", 14, 20130822090503LL},
      {u"9223372036854775807", 19, INT64_MAX},
      {u"-9223372036854775808", 20, INT64_MIN},
      {u"-", 1, 0},
      {u"", 0, 0},
      {u"1a", 2, 10 + ('a' - '0')},  // characters are not checked
  };
  // The "1a" row traces as 1 * 10 + ('a' - '0') = 10 + 49 = 59, since every counted character is
  // treated as a digit.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalInt64(c.text, c.count), c.value) << c.count;
  // A null text gives 0 even with a nonzero count.
  EXPECT_EQ(ParseDecimalInt64(nullptr, 5), 0);
  // Beyond 64 bits the sum wraps instead of overflowing.
  EXPECT_EQ(ParseDecimalInt64(u"18446744073709551617", 20), 1);
}

// Per the rows, IsIntegerText skips leading blanks and, only when minus is TRUE, allows one '-',
// even with no digit after it; trailing blanks and a second '-' fail. IsDecimalNumberText has no
// minus switch, accepts '-12', and passes texts made of digits and dots such as '.' and '1.2.3'.
TEST(NumberText, IntegerAndDecimalText) {
  struct Row {
    const char16_t* text;
    BOOL minus;
    BOOL integer;
    BOOL decimal;
  } rows[] = {
      {u"  -12", TRUE, TRUE, TRUE},  {u"-", TRUE, TRUE, TRUE},     {u"12 ", TRUE, FALSE, FALSE},
      {u"", TRUE, FALSE, FALSE},     {u"   ", TRUE, FALSE, FALSE}, {u"-12", FALSE, FALSE, TRUE},
      {u"0042", FALSE, TRUE, TRUE},  {u"1.2.3", TRUE, FALSE, TRUE}, {u".", TRUE, FALSE, TRUE},
      {u"1a", TRUE, FALSE, FALSE},   {u"--1", TRUE, FALSE, FALSE}, {u"1-", TRUE, FALSE, FALSE},
  };
  for (const auto& r : rows) {
    // The length leaves out the terminator, so the empty text is checked with count 0, which fails
    // both checks.
    DWORD n = DWORD(std::char_traits<char16_t>::length(r.text));
    EXPECT_EQ(IsIntegerText(r.text, n, r.minus), r.integer) << platform::Utf16ToUtf8(r.text);
    EXPECT_EQ(IsDecimalNumberText(r.text, n), r.decimal) << platform::Utf16ToUtf8(r.text);
  }
  EXPECT_FALSE(IsIntegerText(u"123", 0, TRUE));
  EXPECT_TRUE(IsIntegerText(u"12x", 2, TRUE));  // only the counted characters matter
}

}  // namespace
