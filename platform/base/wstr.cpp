/*
 * Provides UTF-16 length, copy and duplicate helpers that accept null, along with comparisons that
 * fold only A to Z through FoldLower. Each comparison stops at the first differing unit or at a
 * terminator both strings share, so it reads no further than it must.
 */
#include "platform/base/wstr.h"

#include <new>

namespace platform {

size_t WStrLen(const WCHAR* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void WStrCopy(WCHAR* dst, size_t cap, const WCHAR* src) {
  if (!dst || cap == 0) return;
  size_t i = 0;
  if (src) {
    // The i + 1 < cap bound keeps a slot for the terminator: with cap 4, at most 3 units are
    // copied.
    for (; i + 1 < cap && src[i]; ++i) dst[i] = src[i];
  }
  dst[i] = 0;
}

WCHAR* WStrDup(const WCHAR* s) {
  if (!s) return nullptr;
  return WStrDup(std::u16string_view(s, WStrLen(s)));
}

WCHAR* WStrDup(std::u16string_view s) {
  // With nothrow new, a failed allocation yields null instead of throwing; the copy is released
  // with delete[].
  WCHAR* p = new (std::nothrow) WCHAR[s.size() + 1];
  if (!p) return nullptr;
  s.copy(p, s.size());
  p[s.size()] = 0;
  return p;
}

int WStrNICmp(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = FoldLower(a[i]);
    int cb = FoldLower(b[i]);
    // Reaching ca == 0 here means both strings ended together, which settles equal strings before
    // n units.
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

// Passing SIZE_MAX as the count leaves the terminator as the only thing that ends the loop.
int WStrICmp(const WCHAR* a, const WCHAR* b) { return WStrNICmp(a, b, SIZE_MAX); }

int WStrCmp(const WCHAR* a, const WCHAR* b) {
  for (size_t i = 0;; ++i) {
    // The unsigned units are widened to int, so the result is positive when a's unit is the
    // greater.
    if (a[i] != b[i] || a[i] == 0) return int(a[i]) - int(b[i]);
  }
}

bool IEquals(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  }
  return true;
}

std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = FoldLower(c);
  return r;
}

}  // namespace platform
