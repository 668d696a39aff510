/*
 * Converts setting texts to 32-bit integers, doubles and SYSTEMTIME values, and formats a
 * SYSTEMTIME as text. Both integer parsers share one scanner that reads white space, sign and
 * digits with saturation, and each then applies its own range. ParseDateTime cuts the text into
 * tokens and reads each through the Int32 parser limited to a 16-bit field.
 */
#include "common/settings/setting_text.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "platform/base/format.h"

namespace setting_text {

namespace {

// Space plus U+0009 to U+000D (tab, line feed, vertical tab, form feed, carriage return), the
// white space of the C locale.
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// White space, a sign and digits; false when no digit follows. The magnitude saturates
// just above every 32-bit range, so that a long text is still seen as out of range.
bool ReadLeadingInteger(std::u16string_view text, bool* negative, uint64_t* magnitude) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    *negative = text[i] == u'-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return false;
  uint64_t v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    v = v * 10 + uint64_t(text[i] - u'0');
    // Clamping after each digit keeps v at most 0x1FFFFFFFF * 10 + 9 before the next clamp, so the
    // multiplication never overflows 64 bits, and a clamped value still exceeds 0xFFFFFFFF.
    if (v > 0x1FFFFFFFFull) v = 0x1FFFFFFFFull;
  }
  *magnitude = v;
  return true;
}

}  // namespace

bool ParseLeadingInt32(std::u16string_view text, INT* value) {
  bool negative;
  uint64_t magnitude;
  if (!ReadLeadingInteger(text, &negative, &magnitude)) return false;
  // The negative limit is one larger: "-2147483648" gives magnitude 0x80000000 and INT_MIN, while
  // "2147483648" is refused.
  if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) return false;
  *value = negative ? static_cast<INT>(-static_cast<int64_t>(magnitude)) : static_cast<INT>(magnitude);
  return true;
}

bool ParseLeadingUInt32(std::u16string_view text, UINT* value) {
  bool negative;
  uint64_t magnitude;
  if (!ReadLeadingInteger(text, &negative, &magnitude)) return false;
  // "-0" passes as 0, while "-1" is refused.
  if (magnitude > 0xFFFFFFFFull || (negative && magnitude != 0)) return false;
  *value = static_cast<UINT>(magnitude);
  return true;
}

bool ParseLeadingDouble(std::u16string_view text, double* value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // from_chars takes no leading '+', so one is skipped; in "+-5" the '+' is kept so that the text
  // fails instead of reading as -5.
  if (i < text.size() && text[i] == u'+' && !(i + 1 < text.size() && text[i + 1] == u'-')) ++i;
  // A number is plain ASCII; the first other character ends it.
  std::string ascii;
  for (; i < text.size() && text[i] < 0x80; ++i) ascii += static_cast<char>(text[i]);
  double v = 0;
  auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  if (r.ec != std::errc() || r.ptr == ascii.data()) return false;
  *value = v;
  return true;
}

std::u16string FormatDateTime(const SYSTEMTIME& t) {
  return platform::Format(u"%d-%02d-%02d %02d:%02d:%02d", int(t.wYear), int(t.wMonth), int(t.wDay), int(t.wHour),
                          int(t.wMinute), int(t.wSecond));
}

namespace {

// The next token up to one of the delimiters, skipping delimiters in front, as a
// tokenizer that cuts a copy of the text in place does.
bool NextToken(std::u16string_view text, size_t* pos, std::u16string_view delimiters, std::u16string_view* token) {
  size_t i = *pos;
  while (i < text.size() && delimiters.find(text[i]) != std::u16string_view::npos) ++i;
  if (i >= text.size()) {
    *pos = i;
    return false;
  }
  size_t end = i;
  while (end < text.size() && delimiters.find(text[end]) == std::u16string_view::npos) ++end;
  *token = text.substr(i, end - i);
  *pos = end < text.size() ? end + 1 : end;
  return true;
}

bool ReadWord(std::u16string_view token, WORD* value) {
  INT v;
  if (!ParseLeadingInt32(token, &v) || v < 0 || v > 0xFFFF) return false;
  *value = static_cast<WORD>(v);
  return true;
}

}  // namespace

bool ParseDateTime(std::u16string_view text, SYSTEMTIME* time) {
  size_t pos = 0;
  std::u16string_view token;
  WORD year, month, day;
  // Leading delimiters are skipped, so a '-' before the year acts as a separator, not a sign. For
  // example "2024-5-7 13:45" gives 2024, 5, 7, hour 13, minute 45 and second 0.
  if (!NextToken(text, &pos, u"-", &token) || !ReadWord(token, &year)) return false;
  if (!NextToken(text, &pos, u"-", &token) || !ReadWord(token, &month)) return false;
  if (!NextToken(text, &pos, u" ", &token) || !ReadWord(token, &day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  WORD parts[3] = {0, 0, 0};
  const WORD stops[3] = {24, 60, 0};
  for (int i = 0; i < 3; ++i) {
    if (!NextToken(text, &pos, u":", &token)) break;
    if (!ReadWord(token, &parts[i])) return false;
    // An hour of 24 or more, or a minute of 60 or more, is still stored but ends the reading, so
    // the parts after it stay 0.
    if (i < 2 && parts[i] >= stops[i]) break;
  }
  // The fields are written only after every check has passed, so a refused text leaves *time
  // unchanged.
  time->wYear = year;
  time->wMonth = month;
  time->wDay = day;
  time->wHour = parts[0];
  time->wMinute = parts[1];
  time->wSecond = parts[2];
  return true;
}

}  // namespace setting_text
