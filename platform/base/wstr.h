// UTF-16 string helpers. Case folding changes only the letters A to Z.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

size_t WStrLen(const WCHAR* s);
// Copies at most cap - 1 units and terminates; cap 0 writes nothing.
void WStrCopy(WCHAR* dst, size_t cap, const WCHAR* src);
// Array-allocated copy including the terminator; null in gives null, failed allocation null.
WCHAR* WStrDup(const WCHAR* s);
WCHAR* WStrDup(std::u16string_view s);

constexpr WCHAR FoldLower(WCHAR c) { return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c; }
constexpr WCHAR FoldUpper(WCHAR c) { return (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c; }

// Case-insensitive (A-Z only) comparisons with the runtime library's sign conventions:
// the difference of the first folded units that differ, 0 when equal.
int WStrICmp(const WCHAR* a, const WCHAR* b);
int WStrNICmp(const WCHAR* a, const WCHAR* b, size_t n);
int WStrCmp(const WCHAR* a, const WCHAR* b);
bool IEquals(std::u16string_view a, std::u16string_view b);

std::u16string ToLowerAscii(std::u16string_view s);

}  // namespace platform
