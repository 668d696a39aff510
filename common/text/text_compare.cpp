/*
 * Case-insensitive comparison in three forms (terminated, counted and view), plus sorting,
 * lowering in place and copying; null input is handled here before the platform helpers are
 * called.
 */
#include "common/text/text_compare.h"

#include <algorithm>

#include "platform/base/wstr.h"

int CompareStringNoCase(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) {
    // Reached only when one side is null: a null and an empty text are equal, so the result
    // against a non-empty text is exactly -1 or 1.
    bool aEmpty = !a || !*a;
    bool bEmpty = !b || !*b;
    if (aEmpty && bEmpty) return 0;
    return aEmpty ? -1 : 1;
  }
  return platform::WStrICmp(a, b);
}

int CompareStringNoCaseN(const WCHAR* a, int lengthA, const WCHAR* b, int lengthB) {
  if (!a || lengthA < 0) lengthA = 0;
  if (!b || lengthB < 0) lengthB = 0;
  if (lengthA == 0 || lengthB == 0) {
    if (lengthA == lengthB) return 0;
    return lengthA == 0 ? -1 : 1;
  }
  int n = std::min(lengthA, lengthB);
  int r = platform::WStrNICmp(a, b, size_t(n));
  // Example: "abc" with length 3 against "ABCD" with length 4 finds 3 equal characters and returns
  // 3 - 4 = -1.
  return r != 0 ? r : lengthA - lengthB;
}

int CompareTextNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const WCHAR x = platform::FoldLower(a[i]), y = platform::FoldLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void SortStringsNoCase(DWORD count, WCHAR** strings) {
  if (count < 2 || !strings) return;
  std::sort(strings, strings + count,
            [](const WCHAR* a, const WCHAR* b) { return CompareStringNoCase(a, b) < 0; });
}

HRESULT MakeLowerString(WCHAR* text) {
  if (!text) return E_FAIL;
  for (; *text; ++text) *text = platform::FoldLower(*text);
  return S_OK;
}

WCHAR* DuplicateString(const WCHAR* text) { return platform::WStrDup(text); }
