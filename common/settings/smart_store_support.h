// Helpers of the XML setting stores: splitting the paths of key-table rows, putting an
// item's key into a list path, and handing texts out by the string out-convention.
#pragma once

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace smart_store {

// The variable that an item's key is bound to in list paths: "$key".
inline constexpr char16_t kKeyVariable[] = u"key";

// "a/b/@c" gives "a/b" and "c"; "@c" gives "" and "c"; "a/b" gives "a/b" and "".
void SplitNodePath(std::u16string_view path, std::u16string* elementPath, std::u16string* attribute);
// The steps of an element path, split at "/" and "\", empty steps dropped.
std::vector<std::u16string> SplitSteps(std::u16string_view path);
// Splits at the last "/" or "\": "folder/@id" gives "folder" and "@id". False without one.
bool SplitKeyStep(std::u16string_view path, std::u16string* item, std::u16string* keyStep);
bool HasKeyPlaceholder(std::u16string_view listPath);
// The list path with its "%s" (with the quotes around it) replaced by $key, for a query
// that binds the key.
std::u16string BindKey(std::u16string_view listPath);
// The list path with its "%s" (with the quotes around it) replaced by an XPath literal of
// the key, for a path that is handed out as text.
std::u16string FillKey(std::u16string_view listPath, std::u16string_view key);

// The text of a setting document's bytes: UTF-16LE after the mark FF FE or without a
// mark, UTF-8 after EF BB BF; it ends at the first zero character. A text without a mark
// whose first byte is "<" or a blank followed by a non-zero byte cannot be UTF-16 XML and
// is read as UTF-8. *codePage gets 0 (UTF-16LE) or 65001; *utf8Mark whether a UTF-8 text
// carried its mark.
std::u16string DecodeXmlBytes(const BYTE* bytes, size_t size, UINT* codePage, bool* utf8Mark);

// Hands a text out through (buffer, capacity): see ISmartStore.
HRESULT HandOutString(std::u16string_view text, LPWSTR* buffer, DWORD* capacity);

// Runs an operation so that no exception leaves it: a failed allocation of a string or a
// list gives E_OUTOFMEMORY (0 for the operations that answer 1 or 0).
template <class F>
HRESULT Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

template <class F>
BOOL GuardBool(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return 0;
  }
}

}  // namespace smart_store
