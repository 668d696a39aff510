/*
 * Checks that the coding helpers store integers, fixed-width values and UTF-16 text low byte
 * first, and that each Get reverses its Put.
 */
#include "storage/engine/base/coding.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/temp_root.h"

namespace {

TEST(Coding, IntegersAreLittleEndian) {
  testing_support::TempRoot root;
  // Eight bytes is enough for the widest value here, a 64-bit integer.
  BYTE b[8] = {};
  coding::PutU16(b, 0x1234);
  EXPECT_EQ(std::vector<BYTE>(b, b + 2), (std::vector<BYTE>{0x34, 0x12}));
  EXPECT_EQ(coding::GetU16(b), 0x1234);
  coding::PutU32(b, 0x89ABCDEF);
  EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0xEF, 0xCD, 0xAB, 0x89}));
  EXPECT_EQ(coding::GetU32(b), 0x89ABCDEFu);
  coding::PutU64(b, 0x0102030405060708ull);
  // Each byte of 0x0102030405060708 lands in reverse order, so the lowest byte, 08, comes first.
  EXPECT_EQ(std::vector<BYTE>(b, b + 8), (std::vector<BYTE>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(coding::GetU64(b), 0x0102030405060708ull);
}

TEST(Coding, FixedWidthKeyValuesRoundTrip) {
  testing_support::TempRoot root;
  BYTE b[8] = {};
  const char16_t unit = u'\x4E2D';
  const int32_t negative = -2;
  const uint64_t wide = 0xFFEEDDCCBBAA9988ull;
  // PutFixed takes a pointer and a width in bytes and stores the value low byte first, so the unit
  // 0x4E2D becomes 2D 4E.
  coding::PutFixed(b, &unit, 2);
  EXPECT_EQ(std::vector<BYTE>(b, b + 2), (std::vector<BYTE>{0x2D, 0x4E}));
  char16_t unitBack = 0;
  coding::GetFixed(b, &unitBack, 2);
  EXPECT_EQ(unitBack, unit);
  coding::PutFixed(b, &negative, 4);
  // -2 as a 32-bit value is 0xFFFFFFFE in two's complement, stored as FE FF FF FF.
  EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
  int32_t negativeBack = 0;
  coding::GetFixed(b, &negativeBack, 4);
  EXPECT_EQ(negativeBack, negative);
  coding::PutFixed(b, &wide, 8);
  EXPECT_EQ(b[0], 0x88);
  uint64_t wideBack = 0;
  coding::GetFixed(b, &wideBack, 8);
  EXPECT_EQ(wideBack, wide);
  EXPECT_FALSE(coding::IsFixedWidth(0));
  EXPECT_FALSE(coding::IsFixedWidth(3));
}

TEST(Coding, Utf16TextIsTwoBytesPerUnitLowFirst) {
  testing_support::TempRoot root;
  // One unit in ASCII range, one above ASCII but within a byte, and one above byte range; 0x00E9
  // is stored as E9 00.
  const std::u16string text = u"A\x00E9\x4E2D";
  std::vector<BYTE> b(text.size() * 2);
  coding::PutUtf16(b.data(), text);
  EXPECT_EQ(b, (std::vector<BYTE>{0x41, 0x00, 0xE9, 0x00, 0x2D, 0x4E}));
  // GetUtf16 takes a count of units, not bytes, and a count of 0 gives the empty string.
  EXPECT_EQ(coding::GetUtf16(b.data(), text.size()), text);
  EXPECT_EQ(coding::GetUtf16(b.data(), 0), u"");
}

}  // namespace
