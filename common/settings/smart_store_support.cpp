/*
 * Splits the node paths of key-table rows, puts an item's key into list paths, hands strings out
 * through a caller-owned buffer and turns a settings file's bytes into UTF-16 text. Path splitting
 * treats "/" and "\" alike. ReplaceKey serves both BindKey and FillKey, so a "%s" quoted in the
 * list path loses its quotes in both forms. DecodeXmlBytes first tries the marks in kMarks and
 * only then guesses from the first two bytes.
 */
#include "common/settings/smart_store_support.h"

#include <cstring>

#include "platform/base/convert.h"
#include "platform/xml/xpath_variables.h"

namespace smart_store {

namespace {

constexpr std::u16string_view kSeparators = u"/\\";

// Replaces every "%s", taking a quote on both sides with it, by `value`.
std::u16string ReplaceKey(std::u16string_view listPath, std::u16string_view value) {
  std::u16string out;
  size_t i = 0;
  while (i < listPath.size()) {
    size_t at = listPath.find(u"%s", i);
    if (at == std::u16string_view::npos) {
      out.append(listPath.substr(i));
      break;
    }
    size_t begin = at;
    size_t end = at + 2;
    // The quote must lie after the last copied part (at > i) and be closed by the same quote right
    // after "%s". So item[@name="%s"] with $key gives item[@name=$key], while an unquoted %s is
    // replaced alone.
    if (at > i && end < listPath.size() && (listPath[at - 1] == u'"' || listPath[at - 1] == u'\'') &&
        listPath[end] == listPath[at - 1]) {
      --begin;
      ++end;
    }
    out.append(listPath.substr(i, begin - i));
    out.append(value);
    // Resumes past the closing quote, if one was taken, so it is not copied again.
    i = end;
  }
  return out;
}

}  // namespace

void SplitNodePath(std::u16string_view path, std::u16string* elementPath, std::u16string* attribute) {
  elementPath->clear();
  attribute->clear();
  // A path that starts with "@" names an attribute of the context itself, so the element path
  // stays empty.
  if (!path.empty() && path[0] == u'@') {
    attribute->assign(path.substr(1));
    return;
  }
  size_t slash = path.find_last_of(kSeparators);
  // Only the last step can be an attribute. "a/@b/c" has no "@" after its last separator and stays
  // a whole element path.
  if (slash != std::u16string_view::npos && slash + 1 < path.size() && path[slash + 1] == u'@') {
    elementPath->assign(path.substr(0, slash));
    attribute->assign(path.substr(slash + 2));
    return;
  }
  elementPath->assign(path);
}

std::vector<std::u16string> SplitSteps(std::u16string_view path) {
  std::vector<std::u16string> steps;
  size_t i = 0;
  // Running to size inclusive lets a path that ends in a separator finish cleanly. "a//b/" gives
  // "a" and "b", because empty steps are skipped by the end > i test.
  while (i <= path.size()) {
    size_t end = path.find_first_of(kSeparators, i);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > i) steps.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  return steps;
}

bool SplitKeyStep(std::u16string_view path, std::u16string* item, std::u16string* keyStep) {
  size_t slash = path.find_last_of(kSeparators);
  // A path without a separator has no item part, and the outputs are left untouched.
  if (slash == std::u16string_view::npos) return false;
  item->assign(path.substr(0, slash));
  keyStep->assign(path.substr(slash + 1));
  return true;
}

bool HasKeyPlaceholder(std::u16string_view listPath) { return listPath.find(u"%s") != std::u16string_view::npos; }

std::u16string BindKey(std::u16string_view listPath) {
  return ReplaceKey(listPath, u"$" + std::u16string(kKeyVariable));
}

std::u16string FillKey(std::u16string_view listPath, std::u16string_view key) {
  return ReplaceKey(listPath, platform::XPathStringLiteral(key));
}

HRESULT HandOutString(std::u16string_view text, LPWSTR* buffer, DWORD* capacity) {
  // With only capacity given, the call just reports the length.
  if (!buffer && !capacity) return E_INVALIDARG;
  // Keeps length + 1, the room for the terminating zero, within a DWORD.
  if (text.size() >= 0xFFFFFFFFu) return E_OUTOFMEMORY;
  const DWORD length = static_cast<DWORD>(text.size());
  if (buffer) {
    const DWORD have = capacity ? *capacity : 0;
    // A text of 3 characters needs a capacity of at least 4. A null or shorter array is replaced,
    // and the caller's old array is released with delete[].
    if (!*buffer || have < length + 1) {
      // Allocated before the caller's array is freed, so the new array is always
      // another one than the caller's.
      WCHAR* fresh = new (std::nothrow) WCHAR[size_t(length) + 1];
      delete[] *buffer;
      *buffer = fresh;
      if (!*buffer) {
        if (capacity) *capacity = 0;
        return E_OUTOFMEMORY;
      }
    }
    text.copy(*buffer, length);
    (*buffer)[length] = 0;
  }
  // Reports the length without the terminating zero.
  if (capacity) *capacity = length;
  return S_OK;
}

namespace {

struct ByteOrderMark {
  BYTE bytes[3];
  DWORD size;
  UINT codePage;
};

// Tried in this order.
constexpr ByteOrderMark kMarks[] = {
    {{0xFF, 0xFE, 0}, 2, 0},
    {{0xEF, 0xBB, 0xBF}, 3, platform::CP_UTF8},
};

// UTF-16 XML starts with "<" or a blank whose high byte is zero.
bool IsUnmarkedUtf8(const BYTE* bytes, size_t size) {
  // A zero second byte suggests UTF-16. A single byte is too short to decide, so it counts as
  // UTF-16.
  if (size < 2 || bytes[1] == 0) return false;
  return bytes[0] == '<' || bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n';
}

std::u16string Utf16Text(const BYTE* bytes, size_t size) {
  std::u16string text;
  text.reserve(size / 2);
  // Reads little-endian pairs; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

std::u16string Utf8Text(const BYTE* bytes, size_t size) {
  // UTF-8 text also ends at its first zero byte.
  const void* zero = std::memchr(bytes, 0, size);
  if (zero) size = static_cast<size_t>(static_cast<const BYTE*>(zero) - bytes);
  return platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

}  // namespace

std::u16string DecodeXmlBytes(const BYTE* bytes, size_t size, UINT* codePage, bool* utf8Mark) {
  *codePage = 0;
  *utf8Mark = true;
  const BYTE* text = bytes;
  for (const ByteOrderMark& mark : kMarks) {
    if (size >= mark.size && std::memcmp(text, mark.bytes, mark.size) == 0) {
      *codePage = mark.codePage;
      text += mark.size;
      size -= mark.size;
      break;
    }
  }
  // text == bytes means no mark matched, so only an unmarked document is guessed at.
  if (text == bytes && IsUnmarkedUtf8(text, size)) {
    *codePage = platform::CP_UTF8;
    *utf8Mark = false;
  }
  return *codePage == platform::CP_UTF8 ? Utf8Text(text, size) : Utf16Text(text, size);
}

}  // namespace smart_store
