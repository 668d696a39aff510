/*
 * Tests platform::Format, which builds a UTF-16 string from a printf-style pattern and typed
 * arguments. It covers conversions with flags, width, precision and length prefixes, and numbered
 * %1 inserts with an optional !spec!. A missing or mismatched argument prints "(?)", and %n and
 * unknown conversions are copied out literally. Argument text is never rescanned, and the result's
 * size is bounded.
 */
#include "platform/base/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using platform::Format;

namespace {

// got is computed when the table is built, so a failing row reports both strings side by side.
struct Case {
  std::u16string got;
  std::u16string want;
};

TEST(Format, PrintfMeanings) {
  // Integers are cut to the size the prefix names: %hd of 70000 keeps the low 16 bits, 70000 -
  // 65536 = 4464, and %d of 0xFFFFFFFFu reads as -1. %I64x of -1 widens with sign to sixteen f's.
  // %S takes a narrow string, and a null wide string prints "(null)".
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
  // Each row was formatted when the table was built; only the comparison happens here.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, Inserts) {
  // %N takes the Nth argument whatever its place; !d! or !04x! after it adds a printf spec, so
  // 0xAB becomes "00ab", and a bare %1 prints a number in decimal.
  EXPECT_EQ(Format(u"Global\\%1-%2-%3", u"EventDistacher", u"acct", u"ServiceStorageEventSMS"),
            u"Global\\EventDistacher-acct-ServiceStorageEventSMS");
  EXPECT_EQ(Format(u"%2 before %1", u"a", u"b"), u"b before a");
  EXPECT_EQ(Format(u"%1!d! items", 12), u"12 items");
  EXPECT_EQ(Format(u"%1!04x!", 0xABu), u"00ab");
  EXPECT_EQ(Format(u"n=%1", 7), u"n=7");
}

TEST(Format, MismatchedOrMissingArgumentsPrintAPlaceholder) {
  // A second %d with no argument, a wrong type for %s, %d or %f, and %3 with one argument all
  // print "(?)".
  EXPECT_EQ(Format(u"%d and %d", 1), u"1 and (?)");
  EXPECT_EQ(Format(u"%s", 5), u"(?)");
  EXPECT_EQ(Format(u"%d", u"text"), u"(?)");
  EXPECT_EQ(Format(u"%f", u"text"), u"(?)");
  EXPECT_EQ(Format(u"%3 missing", u"a"), u"(?) missing");
}

TEST(Format, NoWriteBackConversionAndOddTails) {
  int x = 1;
  // %n is printed as written and x stays 1, so nothing is written through the pointer; a lone
  // trailing % and unknown %q are copied unchanged.
  EXPECT_EQ(Format(u"%n", &x), u"%n");
  EXPECT_EQ(x, 1);
  EXPECT_EQ(Format(u"50%"), u"50%");
  EXPECT_EQ(Format(u"%q"), u"%q");
}

TEST(Format, OutsideTextIsNeverReinterpreted) {
  // Argument text is inserted as it is, not scanned for conversions.
  EXPECT_EQ(Format(u"%s", u"100% %s %d"), u"100% %s %d");
}

TEST(Format, HugeWidthIsBounded) {
  // A width of 999999999 is capped, keeping the result at 4097 units or fewer.
  EXPECT_LE(Format(u"%999999999d", 1).size(), 4097u);
}

}  // namespace
