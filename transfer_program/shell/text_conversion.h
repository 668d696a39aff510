// The file transfer program's text helpers, shared by its login, settings, local network,
// messaging and chat code: form encoding, conversions between UTF-16, UTF-8 and the ANSI
// code page, an in-place upper-casing, and two small utilities. No state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// Form encoding of bytes: ASCII letters and digits stay, a blank becomes '+', every other
// byte '%' and two upper-case hexadecimal digits.
std::string UrlEncode(std::string_view bytes);

// The text up to its first zero in the ANSI code page (CP936 unless configured otherwise;
// characters it cannot hold become '?'), or in UTF-8. Null or empty gives empty.
std::string WideToAnsi(const WCHAR* text);
std::string WideToAnsi(const std::u16string& text);
std::string WideToUtf8(const WCHAR* text);
std::string WideToUtf8(const std::u16string& text);

// Exactly `length` bytes of UTF-8 (invalid sequences become U+FFFD) as UTF-16 up to the
// first zero, with one leading U+FEFF dropped. Null or empty gives empty.
std::u16string Utf8ToWide(const char* bytes, size_t length);
std::u16string Utf8ToWide(const std::string& bytes);

// Turns a to z into A to Z in place; every other character stays. E_FAIL for null.
HRESULT MakeUpperString(WCHAR* text);

// Frees a block of the C allocator; null is fine.
void SafeFree(void* block);

// The chat windows' trace hook: it traces nothing.
inline void DebugTrace(std::u16string) {}
