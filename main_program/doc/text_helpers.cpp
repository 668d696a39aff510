/*
 * Tests, converts and trims UTF-16 text in place, without allocating: a counted letter test,
 * decimal parsing, and blank trimming of a null-terminated string.
 */
#include "main_program/doc/text_helpers.h"

namespace {

template <class Unsigned>
Unsigned DigitsValue(const WCHAR* text, DWORD count) {
  if (!text || count == 0) return 0;
  DWORD i = 0;
  const bool negative = text[0] == u'-';
  if (negative) i = 1;
  Unsigned value = 0;
  // Each step keeps only the low bits. For uint32_t, the digits 4294967297 give 1 because the
  // product wraps modulo 2^32.
  for (; i < count; ++i) value = Unsigned(value * 10u + Unsigned(Unsigned(text[i]) - Unsigned(u'0')));
  // The negation is done in the unsigned type, so -5 gives 2^32-5, which TextToInt's signed cast
  // reads back as -5.
  return negative ? Unsigned(0u - value) : value;
}

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

}  // namespace

BOOL IsAlphaText(DWORD count, const WCHAR* text) {
  if (count == 0 || !text) return FALSE;
  for (DWORD i = 0; i < count; ++i) {
    const WCHAR c = text[i];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return FALSE;
  }
  return TRUE;
}

INT TextToInt(const WCHAR* text, DWORD count) { return static_cast<INT>(DigitsValue<uint32_t>(text, count)); }

INT64 TextToInt64(const WCHAR* text, DWORD count) {
  return static_cast<INT64>(DigitsValue<uint64_t>(text, count));
}

WCHAR* TrimBlanks(WCHAR* text) {
  if (!text) return nullptr;
  while (IsBlank(*text)) ++text;
  WCHAR* end = text;
  // For "ab \t", end stays just after 'b', so the tab is cut off. If nothing but blanks remain,
  // end stays at text.
  for (WCHAR* p = text; *p; ++p) {
    if (!IsBlank(*p)) end = p + 1;
  }
  *end = 0;
  return text;
}
