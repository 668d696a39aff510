/*
 * Tests two UTF-16 formatters: Format, which follows printf conversions over typed arguments, and
 * FormatMessage, which places numbered %1..%99 inserts with an optional !spec! in printf style.
 * Each table case builds its string when the array is made and compares it with the expected text.
 * The later tests pin down the edges: a missing or mistyped argument prints "(?)", %n writes
 * nothing back, argument text is never scanned for conversions, and a huge width stays bounded.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using platform::Format;

namespace {

// got is computed by the Format or FormatMessage call in the initializer; want is the exact
// expected UTF-16 text.
struct Case {
  std::u16string got;
  std::u16string want;
};

// Length prefixes follow the Windows forms: %I64 takes 64 bits, and %ld takes 32. Arguments are
// reinterpreted, not checked: 0xFFFFFFFFu through %d prints -1, and %hd keeps the low 16 bits, so
// 70000 - 65536 gives 4464. A narrow string through %s or %S is read as UTF-8, and a null wide
// string prints "(null)".
TEST(Format, PrintfMeanings) {
  const Case cases[] = {
      {Format(u"%d", 42), u"42"},
      {Format(u"%d", -7), u"-7"},
      {Format(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042"},
      {Format(u"%u", 0xFFFFFFFFu), u"4294967295"},
      {Format(u"%x %X", 0xBEEFu, 0xBEEFu), u"beef BEEF"},
      {Format(u"0x%x", static_cast<int32_t>(0x80004005u)), u"0x80004005"},
      {Format(u"%08X", 0x1234u), u"00001234"},
      {Format(u"%#x", 255), u"0xff"},
      {Format(u"%I64d", INT64_MIN), u"-9223372036854775808"},
      {Format(u"%I64u", UINT64_MAX), u"18446744073709551615"},
      {Format(u"%lld %llu", int64_t(-1), uint64_t(5)), u"-1 5"},
      {Format(u"%ld %lu", int32_t(-3), uint32_t(3)), u"-3 3"},
      {Format(u"%I64x", -1), u"ffffffffffffffff"},
      {Format(u"%d", 0xFFFFFFFFu), u"-1"},
      {Format(u"%hd", 70000), u"4464"},
      {Format(u"%.3d", 7), u"007"},
      {Format(u"%06.3d", 42), u"   042"},  // a precision turns the '0' flag off
      {Format(u"%+d % d", 5, 5), u"+5  5"},
      {Format(u"%s", u"wide"), u"wide"},
      {Format(u"%S", "narrow"), u"narrow"},
      {Format(u"%s", std::u16string(u"str")), u"str"},
      {Format(u"%.2s|%6s|%-6s|", u"abcdef", u"ab", u"ab"), u"ab|    ab|ab    |"},
      {Format(u"%c%c", u'A', 66), u"AB"},
      {Format(u"%f", 1.5), u"1.500000"},
      {Format(u"%.2f", 3.14159), u"3.14"},
      {Format(u"%lf", 2.0), u"2.000000"},
      {Format(u"%8.3f", -1.0), u"  -1.000"},
      {Format(u"%e", 12345.678), u"1.234568e+04"},
      {Format(u"%g", 0.0001), u"0.0001"},
      {Format(u"100%%"), u"100%"},
      {Format(u"%*d", 4, 1), u"   1"},
      {Format(u"%-*d|", 3, 1), u"1  |"},
      {Format(u"%*d|", -4, 1), u"1   |"},  // a negative width argument left-aligns
      {Format(u"%.*s", 2, u"xyz"), u"xy"},
      {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
      {Format(u"%s", "\xE4\xB8\xAD"), u"\u4E2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatMessage, Inserts) {
  using platform::FormatMessage;
  // Digits after % give the insert number, at most two: %10 is the tenth argument, and %12 with
  // one argument is "(?)". A !...! right after the number is a printf spec; without its closing
  // '!' it stays literal text. %0 cuts the output there, and a lone or trailing % yields the next
  // character or itself.
  const Case cases[] = {
      {FormatMessage(u"Global\\%1-%2-%3", u"EventDistacher", u"acct", u"ServiceStorageEventSMS"),
       u"Global\\EventDistacher-acct-ServiceStorageEventSMS"},
      {FormatMessage(u"%2 before %1", u"a", u"b"), u"b before a"},
      {FormatMessage(u"n=%1", 7), u"n=7"},
      {FormatMessage(u"%1!d! items", 12), u"12 items"},
      {FormatMessage(u"%1!04x!", 0xABu), u"00ab"},
      {FormatMessage(u"[%1!s!]", u"text"), u"[text]"},
      {FormatMessage(u"[%1!-4s!]", u"ab"), u"[ab  ]"},
      // Text right after the number is literal, whatever it is.
      {FormatMessage(u"Host: %1%2Content-Length: %3", u"h", u"\r\n", 96), u"Host: h\r\nContent-Length: 96"},
      {FormatMessage(u"%1Accept %1sent %1x", u"-"), u"-Accept -sent -x"},
      {FormatMessage(u"%1!", u"a"), u"a!"},
      {FormatMessage(u"%1!x", u"a"), u"a!x"},  // an unclosed spec is text
      {FormatMessage(u"end %1", u"a"), u"end a"},
      {FormatMessage(u"%1(%2)|%2|", u"CSV", u"*.csv"), u"CSV(*.csv)|*.csv|"},
      // Two digits make one number.
      {FormatMessage(u"%10", 1, 2, 3, 4, 5, 6, 7, 8, 9, u"ten"), u"ten"},
      {FormatMessage(u"%12", u"a"), u"(?)"},
      // '%' before anything else: the character alone; "%0" ends the text.
      {FormatMessage(u"100%% %! %.", 0), u"100% ! ."},
      {FormatMessage(u"\u5BFC\u5165%1!d!\u6761%2%\u6570\u636E", 3, u"\u77ED\u4FE1"),
       u"\u5BFC\u51653\u6761\u77ED\u4FE1\u6570\u636E"},
      {FormatMessage(u"shown%0hidden"), u"shown"},
      {FormatMessage(u"50%"), u"50%"},
      {FormatMessage(u"%3 missing", u"a"), u"(?) missing"},
      {FormatMessage(u"%1!d!", u"text"), u"(?)"},
      {FormatMessage(u"%1", u"%2 %s %d"), u"%2 %s %d"},  // an insert is never read again
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Format has no numbered inserts. %C and %S take narrow arguments, and a digit after % is a width:
// %2s pads "x" to " x".
TEST(Format, PrintfReadsNoInserts) {
  EXPECT_EQ(Format(u"%C%S", 'A', "b"), u"Ab");
  EXPECT_EQ(Format(u"%1d|%2s", 7, u"x"), u"7| x");  // a digit after '%' is a width
}

// An argument that is absent or of the wrong type for its conversion prints "(?)" instead of being
// read as something else.
TEST(Format, MismatchedOrMissingArgumentsPrintAPlaceholder) {
  EXPECT_EQ(Format(u"%d and %d", 1), u"1 and (?)");
  EXPECT_EQ(Format(u"%s", 5), u"(?)");
  EXPECT_EQ(Format(u"%d", u"text"), u"(?)");
  EXPECT_EQ(Format(u"%f", u"text"), u"(?)");
}

// %n is printed literally, so x stays 1. An unknown conversion like %q and a trailing % are copied
// as they stand.
TEST(Format, NoWriteBackConversionAndOddTails) {
  int x = 1;
  EXPECT_EQ(Format(u"%n", &x), u"%n");
  EXPECT_EQ(x, 1);
  EXPECT_EQ(Format(u"50%"), u"50%");
  EXPECT_EQ(Format(u"%q"), u"%q");
}

TEST(Format, OutsideTextIsNeverReinterpreted) {
  EXPECT_EQ(Format(u"%s", u"100% %s %d"), u"100% %s %d");
}

TEST(Format, HugeWidthIsBounded) {
  // A width of 999999999 is capped, so the result holds at most 4097 units instead of allocating
  // the full width.
  EXPECT_LE(Format(u"%999999999d", 1).size(), 4097u);
}

}  // namespace
