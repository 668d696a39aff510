// GUIDs and interface identifiers, written as the usual registry text.
#pragma once

#include <cstring>

#include "platform/base/types.h"

// The four fields fill 16 bytes with no padding, so operator== can compare them with memcmp. Data4
// holds the last two groups of the text, 2 and 12 digits.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;

inline bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace platform {
namespace detail {
// Throwing here makes a bad digit a compile error whenever MakeGuid is evaluated at compile time.
constexpr uint32_t HexDigit(char c) {
  return (c >= '0' && c <= '9')   ? uint32_t(c - '0')
         : (c >= 'a' && c <= 'f') ? uint32_t(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? uint32_t(c - 'A' + 10)
                                  : throw "bad hex digit in GUID";
}
// Reads n digits, most significant first, so "00C0" gives 0xC0.
constexpr uint32_t HexRun(const char* s, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | HexDigit(s[i]);
  return v;
}
}  // namespace detail

// MakeGuid("{6BF484A5-ED2C-4A00-8C23-14DD6DAFAA35}") at compile time.
constexpr GUID MakeGuid(const char (&s)[39]) {
  // p skips the '{'. The groups start at 0, 9, 14, 19 and 24, and the dashes between them are
  // never checked. The array size of 39 is 36 characters, two braces and the terminating NUL.
  GUID g{};
  const char* p = s + 1;
  g.Data1 = detail::HexRun(p, 8);
  g.Data2 = static_cast<uint16_t>(detail::HexRun(p + 9, 4));
  g.Data3 = static_cast<uint16_t>(detail::HexRun(p + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(detail::HexRun(p + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(detail::HexRun(p + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(detail::HexRun(p + 24 + 2 * i, 2));
  return g;
}
}  // namespace platform

inline constexpr IID IID_IUnknown = platform::MakeGuid("{00000000-0000-0000-C000-000000000046}");
