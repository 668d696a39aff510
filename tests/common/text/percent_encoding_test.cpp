/*
 * Checks PercentEncode against its three byte sets. One test passes each of the 256 byte values
 * alone through every set and collects the bytes that come out unchanged; the other encodes whole
 * texts, including UTF-8 bytes and a zero byte. Per the tables, the sets differ in which
 * punctuation stays as it is and in whether a blank becomes '+' or %20.
 */
#include "common/text/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct SetRow {
  const char* name;
  PercentSet set;
  std::string kept;  // every byte that stays, in byte order
  std::string blank;
};

// kAlnum.substr(0, 36) is the digits and capitals and substr(36) the small letters, so '_' (0x5F)
// sits between 'Z' (0x5A) and 'a' (0x61), and '*', '-', '.' come before '0', keeping each kept
// string in byte order.
const SetRow kSets[] = {
    {"html form", kHtmlFormSet, "*-." + kAlnum.substr(0, 36) + "_" + kAlnum.substr(36), "+"},
    {"unreserved", kUnreservedSet, "-." + kAlnum.substr(0, 36) + "_" + kAlnum.substr(36) + "~", "%20"},
    {"alphanumeric form", kAlphanumericFormSet, kAlnum, "+"},
};

std::string Hex(unsigned b) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Builds the expected escape with upper-case hex digits: byte 0xE4 picks kDigits[14] and
  // kDigits[4], giving "%E4".
  return std::string{'%', kDigits[b >> 4], kDigits[b & 15]};
}

// Each of the 256 bytes alone: the kept ones stay, a blank as the set says, every other
// one is %XX in upper case.
TEST(PercentEncoding, EveryByteOfEachSet) {
  for (const SetRow& row : kSets) {
    std::string kept;
    for (unsigned b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const std::string out = PercentEncode(one, row.set);
      // Bytes are visited from 0 to 255, so the unchanged ones are collected already sorted and
      // can be compared whole with row.kept.
      if (out == one) {
        kept += one;
      } else if (b == ' ') {
        EXPECT_EQ(out, row.blank) << row.name;
      } else {
        EXPECT_EQ(out, Hex(b)) << row.name << " byte " << b;
      }
    }
    EXPECT_EQ(kept, row.kept) << row.name;
  }
}

TEST(PercentEncoding, TextsOfEachSet) {
  const struct {
    const PercentSet* set;
    std::string in;
    std::string out;
  } cases[] = {
      {&kHtmlFormSet, "a b*c~d", "a+b*c%7Ed"},
      {&kHtmlFormSet, "x@y.cn&p=1+2", "x%40y.cn%26p%3D1%2B2"},
      {&kUnreservedSet, "a b*c~d", "a%20b%2Ac~d"},
      {&kUnreservedSet, "\xE4\xB8\xAD.txt", "%E4%B8%AD.txt"},
      {&kAlphanumericFormSet, "a b-c", "a+b%2Dc"},
      {&kAlphanumericFormSet, std::string("\0\xFF", 2), "%00%FF"},
      {&kAlphanumericFormSet, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.in, *c.set), c.out) << c.in;
}

}  // namespace
