/*
 * Helpers for the transfer handlers. The text readers copy an out-parameter string into a
 * std::u16string. ReadAccountSetting gets the storage from the owner and runs the callback under a
 * read lock. The name, folder and number helpers turn outside input into bounded values, with
 * SafeFileName relying on CutUtf8 so that a shortened name stays valid UTF-8.
 */
#include "service_provider/commands/transfer_support.h"

#include <unistd.h>

#include "common/interfaces/storage_lock.h"
#include "common/settings/out_text.h"
#include "common/text/percent_encoding.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"

namespace {

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

HRESULT ReadCommandText(IServiceProtocol* document, DWORD id, const WCHAR* name, std::u16string* text) {
  if (!document || !name || !text) return E_INVALIDARG;
  OutText value;
  const HRESULT hr = document->GetStringAt(id, nullptr, name, &value.pszText, &value.cchText);
  // A success with a null text gives an empty string, not an error.
  if (SUCCEEDED(hr)) text->assign(value.pszText ? value.pszText : u"");
  return hr;
}

HRESULT ReadSettingText(ISmartStore* setting, DWORD id, std::u16string* text) {
  if (!setting || !text) return E_INVALIDARG;
  OutText value;
  const HRESULT hr = setting->GetString(id, nullptr, &value.pszText, &value.cchText);
  if (SUCCEEDED(hr)) text->assign(value.pszText ? value.pszText : u"");
  return hr;
}

HRESULT ReadAccountSetting(IServicesProvider* owner, const std::function<HRESULT(ISmartStore*)>& read) {
  if (!owner) return E_UNEXPECTED;
  platform::ComPtr<IServiceStorage> storage;
  HRESULT hr = owner->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  // The storage reference is held only for the duration of the callback.
  return WithAccountSetting(storage.Get(), StorageLockMode::kRead, read);
}

std::string FormEncode(std::u16string_view text) {
  return PercentEncode(platform::Utf16ToUtf8(text), kUnreservedSet);
}

std::u16string SafeFileName(std::u16string_view path) {
  // Both separators end a part, so "a\\b/c.txt" gives "c.txt" whichever system wrote the path.
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string_view last = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  std::u16string name;
  for (const WCHAR c : last) {
    if (c < 0x20 || c == 0x7F) continue;
    // Dots and blanks are dropped only while nothing has been kept yet, so "..x.y" becomes "x.y"
    // and "a.b" keeps its dot.
    if (name.empty() && (c == u'.' || c == u' ')) continue;
    name += c;
  }
  while (!name.empty() && name.back() == u' ') name.pop_back();
  std::string bytes = platform::Utf16ToUtf8(name);
  if (bytes.size() <= kMaxSafeNameBytes) return name;
  // Too long: keep a short extension and cut the base.
  const size_t dot = bytes.find_last_of('.');
  // An extension counts only when the dot and what follows fit in 16 bytes. For example, a
  // 230-byte name ending in ".txt" keeps ".txt" and its base is cut to 196 bytes.
  std::string extension = dot != std::string::npos && bytes.size() - dot <= 16 ? bytes.substr(dot) : std::string();
  std::string base = CutUtf8(bytes.substr(0, bytes.size() - extension.size()), kMaxSafeNameBytes - extension.size());
  return platform::Utf8ToUtf16(base + extension);
}

DWORD EnsureFolder(const std::string& path, unsigned mode) {
  if (path.empty()) return platform::ERROR_PATH_NOT_FOUND;
  switch (platform::GetPathKind(path)) {
    case platform::PathKind::Folder: return platform::ERROR_SUCCESS;
    case platform::PathKind::Missing: break;
    // The path could not be looked at, so the error of that look is returned.
    case platform::PathKind::Unknown: return platform::GetLastError();
    // Anything that exists but is not a folder is refused.
    default: return platform::ERROR_ACCESS_DENIED;
  }
  if (!platform::CreateFolder(path, mode)) {
    const DWORD error = platform::GetLastError();
    // ALREADY_EXISTS means something appeared between the look and the create, and it is taken
    // only when it is a folder now.
    if (error != platform::ERROR_ALREADY_EXISTS) return error;
    return platform::GetPathKind(path) == platform::PathKind::Folder ? platform::ERROR_SUCCESS
                                                                     : platform::ERROR_ACCESS_DENIED;
  }
  // Made with root's own identity: handed to the owner of the folder above, both held so
  // that nothing renamed meanwhile is handed instead.
  if (::geteuid() != 0) return platform::ERROR_SUCCESS;
  const platform::PathSplit split = platform::SplitPath(path);
  platform::HeldFolder parent, made;
  // The parent is opened first and the new folder is opened as its child by name, so ownership is
  // handed through descriptors rather than a path. Any failed step gives ERROR_ACCESS_DENIED.
  const bool handed = parent.Open(split.folder) == platform::ERROR_SUCCESS &&
                      made.OpenChild(parent, split.name, false) == platform::ERROR_SUCCESS &&
                      platform::HandToFolderOwner(made.Descriptor(), parent.Descriptor());
  return handed ? platform::ERROR_SUCCESS : platform::ERROR_ACCESS_DENIED;
}

bool PathTaken(const std::string& path) { return platform::GetPathKind(path) != platform::PathKind::Missing; }

INT LeadingDecimal(std::u16string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) negative = text[at++] == u'-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    value = value * 10 + (text[at] - u'0');
    // Clamping at 2^31 while reading keeps many digits from overflowing int64. Keeping 2^31 rather
    // than INT32_MAX lets "-2147483648" come out exact.
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  // Only positive values need this cap: "99999999999" gives INT32_MAX, while "-99999999999" stops
  // at INT32_MIN through the clamp above.
  if (value > INT32_MAX) value = INT32_MAX;
  return INT(value);
}
