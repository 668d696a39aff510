#include "common/settings/smart_store_support.h"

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
    if (at > i && end < listPath.size() && (listPath[at - 1] == u'"' || listPath[at - 1] == u'\'') &&
        listPath[end] == listPath[at - 1]) {
      --begin;
      ++end;
    }
    out.append(listPath.substr(i, begin - i));
    out.append(value);
    i = end;
  }
  return out;
}

}  // namespace

void SplitNodePath(std::u16string_view path, std::u16string* elementPath, std::u16string* attribute) {
  elementPath->clear();
  attribute->clear();
  if (!path.empty() && path[0] == u'@') {
    attribute->assign(path.substr(1));
    return;
  }
  size_t slash = path.find_last_of(kSeparators);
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
  if (!buffer && !capacity) return E_INVALIDARG;
  if (text.size() >= 0xFFFFFFFFu) return E_OUTOFMEMORY;
  const DWORD length = static_cast<DWORD>(text.size());
  if (buffer) {
    const DWORD have = capacity ? *capacity : 0;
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
  if (capacity) *capacity = length;
  return S_OK;
}

}  // namespace smart_store
