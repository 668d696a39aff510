/*
 * Edits and reads phone numbers and time stamps in UTF-16 buffers with explicit lengths.
 * NormalizePhoneNumber adds or strips the country prefix in place, IsPhoneNumber tests the
 * characters, and ParseCompactDateTime splits a fourteen-digit stamp into six fields.
 */
#include "account/phone_text.h"

#include <cstring>

#include "platform/base/wstr.h"

namespace {

bool StartsWith(const WCHAR* text, DWORD length, const WCHAR* prefix, DWORD prefixLength) {
  // The length test keeps the comparison from reading past the text.
  return length >= prefixLength && platform::WStrNICmp(text, prefix, prefixLength) == 0;
}

int ParsePart(const WCHAR* text, size_t length, size_t at, size_t width) {
  int value = 0;
  // Reading stops at the first non-digit, the part's width or the text's end: "12ab" read with
  // width 4 gives 12.
  for (size_t i = at; i < at + width && i < length && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
  }
  return value;
}

}  // namespace

DWORD NormalizePhoneNumber(DWORD length, WCHAR* text, DWORD capacity, BOOL add) {
  if (!text) return 0;
  if (add) {
    if (StartsWith(text, length, u"+", 1)) return length;
    const WCHAR* prefix = StartsWith(text, length, u"86", 2) ? u"+" : u"+86";
    const DWORD prefixLength = DWORD(platform::WStrLen(prefix));
    // The 64-bit sum cannot wrap, and the +1 leaves room for the caller's terminator: length 11
    // with "+86" needs capacity 15.
    if (uint64_t(length) + prefixLength + 1 > capacity) return length;
    // memmove, because the source and the target overlap.
    std::memmove(text + prefixLength, text, length * sizeof(WCHAR));
    std::memcpy(text, prefix, prefixLength * sizeof(WCHAR));
    return length + prefixLength;
  }
  DWORD cut = 0;
  if (StartsWith(text, length, u"+86", 3)) cut = 3;
  else if (StartsWith(text, length, u"86", 2)) cut = 2;
  // After a cut, one more "+" is dropped, so "86+138" becomes "138".
  if (StartsWith(text + cut, length - cut, u"+", 1)) ++cut;
  if (cut) std::memmove(text, text + cut, (length - cut) * sizeof(WCHAR));
  return length - cut;
}

BOOL IsPhoneNumber(DWORD length, const WCHAR* text) {
  if (!text) return FALSE;
  DWORD i = 0;
  while (i < length && text[i] == u' ') ++i;
  // A text of blanks only is refused, but a lone "+" passes because the loop then finds nothing to
  // check.
  if (i == length) return FALSE;
  if (text[i] == u'+') ++i;
  for (; i < length; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return FALSE;
  }
  return TRUE;
}

BOOL ParseCompactDateTime(const WCHAR* text, int* year, int* month, int* day, int* hour, int* minute,
                          int* second) {
  if (!text) return FALSE;
  const size_t length = platform::WStrLen(text);
  struct {
    int* out;
    size_t at, width;
  } parts[] = {{year, 0, 4}, {month, 4, 2}, {day, 6, 2}, {hour, 8, 2}, {minute, 10, 2}, {second, 12, 2}};
  for (const auto& p : parts) {
    if (p.out) *p.out = ParsePart(text, length, p.at, p.width);
  }
  // Any non-null text gives TRUE, even when no part held a digit.
  return TRUE;
}
