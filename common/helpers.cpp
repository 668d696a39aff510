/*
 * Implements the comparison, conversion, parsing, sorting and path helpers declared in helpers.h;
 * every function stands alone and keeps no state.
 */
#include "common/helpers.h"

#include <algorithm>
#include <new>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

int CompareStringNoCase(const WCHAR* a, const WCHAR* b) {
  // A null pointer counts as empty, so null against "" gives 0; WStrICmp only sees two non-null
  // pointers.
  if (!a || !b) {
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
  // Returning here keeps WStrNICmp from reading a null or empty text.
  if (lengthA == 0 || lengthB == 0) {
    if (lengthA == lengthB) return 0;
    return lengthA == 0 ? -1 : 1;
  }
  int n = std::min(lengthA, lengthB);
  int r = platform::WStrNICmp(a, b, size_t(n));
  // "ab",2 against "ABC",3: the two-character prefixes match, so the result is 2-3 = -1.
  return r != 0 ? r : lengthA - lengthB;
}

char* WideToMultiByteString(const WCHAR* text, UINT codePage, int count) {
  if (!text) return nullptr;
  // Any negative count other than -1 converts nothing and yields an empty string.
  size_t n = count == -1 ? platform::WStrLen(text) : (count > 0 ? size_t(count) : 0);
  std::string bytes;
  try {
    platform::WideToMultiByte(codePage, std::u16string_view(text, n), bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* out = new (std::nothrow) char[bytes.size() + 1];
  if (!out) return nullptr;
  bytes.copy(out, bytes.size());
  out[bytes.size()] = 0;
  return out;
}

int64_t ParseDecimalInt64(const WCHAR* text, int count) {
  if (!text || count <= 0) return 0;
  int i = 0;
  bool negative = text[0] == u'-';
  if (negative) i = 1;
  uint64_t sum = 0;
  // Unsigned arithmetic makes wrapping defined: "-12" sums to 12, then 0-12 wraps to 2^64-12,
  // which casts back to -12.
  for (; i < count; ++i) sum = sum * 10 + uint64_t(int64_t(text[i]) - u'0');
  if (negative) sum = 0 - sum;
  return static_cast<int64_t>(sum);
}

void SortStringsNoCase(DWORD count, WCHAR** strings) {
  if (count < 2 || !strings) return;
  std::sort(strings, strings + count,
            [](const WCHAR* a, const WCHAR* b) { return CompareStringNoCase(a, b) < 0; });
}

WCHAR* AppendPathComponent(WCHAR* path, size_t capacity, const WCHAR* name) {
  if (!path || !name) return nullptr;
  size_t length = platform::WStrLen(path);
  size_t nameLength = platform::WStrLen(name);
  if (length >= capacity) return nullptr;
  WCHAR separator = u'\\';
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'/') {
      separator = u'/';
      break;
    }
  }
  // Testing length == 0 first keeps path[length-1] from being read on an empty path, which gets a
  // leading separator.
  bool needSeparator = length == 0 || (path[length - 1] != u'\\' && path[length - 1] != u'/');
  size_t total = length + (needSeparator ? 1 : 0) + nameLength;
  // Capacity 10, path "a\b" (3), name "cd" (2): total 5 plus the terminator needs 6, which fits.
  if (total + 1 > capacity) return nullptr;
  if (needSeparator) path[length++] = separator;
  std::copy(name, name + nameLength, path + length);
  path[total] = 0;
  return path;
}
