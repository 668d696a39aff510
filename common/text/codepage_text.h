// Text in code pages: conversions to and from UTF-16, and language codes. No state.
#pragma once

#include "platform/base/types.h"

// The text converted to a code page as a new array-allocated byte string with a
// terminating zero; count -1 converts up to the terminator. Null only for null input
// (or a failed allocation); a conversion that yields nothing gives an empty string.
char* WideToMultiByteString(const WCHAR* text, UINT codePage, int count);

// Bytes of a code page to a new terminated wide string (array-allocated); count -1 means
// up to the terminating zero byte. Null for null input, count 0 or an empty result.
WCHAR* MultiByteToWideString(const char* bytes, UINT codePage, int count);

// Three-letter language code of a language identifier, or null.
const WCHAR* LanguageCodeFromLcid(LCID lcid);
