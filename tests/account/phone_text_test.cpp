/*
 * Table tests for three text helpers: NormalizePhoneNumber, which adds or strips a "+86" prefix
 * inside a caller's buffer within a given capacity; IsPhoneNumber, which reads only the given
 * count of characters; and ParseCompactDateTime, which splits a compact digit string into six date
 * and time parts. Each table row is run through the function, with the input echoed as UTF-8 when
 * a check fails.
 */
#include "account/phone_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"

namespace {

// Copies the text into a buffer padded with '#' to max(capacity, size) + 1 characters, so the
// function has room to write a prefix in place, then keeps the count of characters it reports. For
// example, "13812345678" with capacity 15 gives a 16-character buffer.
std::u16string Normalize(const std::u16string& text, DWORD capacity, BOOL add) {
  std::u16string buffer = text;
  buffer.resize(std::max<size_t>(capacity, text.size()) + 1, u'#');
  const DWORD length = NormalizePhoneNumber(DWORD(text.size()), buffer.data(), capacity, add);
  return buffer.substr(0, length);
}

TEST(PhoneText, NormalizePhoneNumberTable) {
  struct {
    const char16_t* text;
    DWORD capacity;
    BOOL add;
    const char16_t* want;
  } cases[] = {
      {u"13812345678", 260, TRUE, u"+8613812345678"},
      {u"8613812345678", 260, TRUE, u"+8613812345678"},
      {u"+8613812345678", 260, TRUE, u"+8613812345678"},
      {u"+1555", 260, TRUE, u"+1555"},
      {u"", 260, TRUE, u"+86"},
      // At the capacity: text, prefix and terminator must fit.
      {u"13812345678", 15, TRUE, u"+8613812345678"},
      {u"13812345678", 14, TRUE, u"13812345678"},
      {u"8613812345678", 15, TRUE, u"+8613812345678"},
      {u"8613812345678", 14, TRUE, u"8613812345678"},
      {u"+8613812345678", 0, FALSE, u"13812345678"},
      {u"8613812345678", 0, FALSE, u"13812345678"},
      {u"+13812345678", 0, FALSE, u"13812345678"},
      {u"86+13812345678", 0, FALSE, u"13812345678"},
      {u"+86+13812345678", 0, FALSE, u"13812345678"},
      {u"13812345678", 0, FALSE, u"13812345678"},
      {u"86", 0, FALSE, u""},
      {u"+", 0, FALSE, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalize(c.text, c.capacity, c.add), c.want)
        << platform::Utf16ToUtf8(c.text) << " cap " << c.capacity << " add " << c.add;
  }
  // A null buffer yields length 0 whatever the length and capacity.
  EXPECT_EQ(NormalizePhoneNumber(3, nullptr, 10, TRUE), 0u);
}

TEST(PhoneText, IsPhoneNumberTable) {
  struct {
    const char16_t* text;
    BOOL want;
  } cases[] = {
      {u"  +8613812345678", TRUE}, {u"+", TRUE},     {u"   ", FALSE}, {u"", FALSE},
      {u"138-1234", FALSE},        {u"12 34", FALSE}, {u"++1", FALSE}, {u"1+", FALSE},
      {u"\uff11", FALSE},  // a full-width digit
  };
  for (const auto& c : cases) {
    const std::u16string text = c.text;
    EXPECT_EQ(IsPhoneNumber(DWORD(text.size()), text.c_str()), c.want) << platform::Utf16ToUtf8(text);
  }
  EXPECT_EQ(IsPhoneNumber(3, u"12a"), FALSE);
  // With length 2 only "12" is read, so the trailing letter never fails it.
  EXPECT_EQ(IsPhoneNumber(2, u"12a"), TRUE);  // only the length is looked at
}

TEST(PhoneText, ParseCompactDateTime) {
  struct {
    const char16_t* text;
    int parts[6];
  } cases[] = {
      {u"20130609080503", {2013, 6, 9, 8, 5, 3}},
      {u"201306", {2013, 6, 0, 0, 0, 0}},
      {u"2013x6091", {2013, 0, 9, 1, 0, 0}},  // "x6" starts with no digit
      {u"", {0, 0, 0, 0, 0, 0}},
      {u"99991231235959", {9999, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    // Each output is preset to -1, so a part the parser failed to write would show up in the
    // comparison.
    int p[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_TRUE(ParseCompactDateTime(c.text, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], c.parts[i]) << platform::Utf16ToUtf8(c.text) << " part " << i;
  }
  int y = -1;
  // A null text returns false and leaves the year output untouched.
  EXPECT_FALSE(ParseCompactDateTime(nullptr, &y, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(y, -1);
}

}  // namespace
