/*
 * Parses decimal text without checking it, and checks whether text has the shape of an integer or
 * a decimal number.
 */
#include "common/text/number_text.h"

int64_t ParseDecimalInt64(const WCHAR* text, int count) {
  if (!text || count <= 0) return 0;
  int i = 0;
  bool negative = text[0] == u'-';
  if (negative) i = 1;
  uint64_t sum = 0;
  // Example: "-12" sums 1 and then 12, then negates to -12; a lone '-' gives 0.
  for (; i < count; ++i) sum = sum * 10 + uint64_t(int64_t(text[i]) - u'0');
  if (negative) sum = 0 - sum;
  return static_cast<int64_t>(sum);
}

namespace {

BOOL IsNumberText(const WCHAR* text, DWORD count, BOOL minusAllowed, bool pointAllowed) {
  if (!text || count == 0) return FALSE;
  DWORD i = 0;
  while (i < count && text[i] == u' ') ++i;
  if (i == count || text[i] == 0) return FALSE;  // blanks only
  if (minusAllowed && text[i] == u'-') ++i;
  // A zero character ends the check early, and a lone '-' passes because no digit is required.
  for (; i < count && text[i] != 0; ++i) {
    WCHAR c = text[i];
    if (c >= u'0' && c <= u'9') continue;
    if (pointAllowed && c == u'.') continue;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL IsIntegerText(const WCHAR* text, DWORD count, BOOL minusAllowed) {
  return IsNumberText(text, count, minusAllowed, false);
}

BOOL IsDecimalNumberText(const WCHAR* text, DWORD count) { return IsNumberText(text, count, TRUE, true); }
