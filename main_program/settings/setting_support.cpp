/*
 * Shared helpers for the settings pages: a holder that pairs the document's storage lock with the
 * account setting, text and credential reads, a form post that turns the web answer into a parsed
 * reply, event dispatch, and folder and text normalising. Pages do their storage work through a
 * LockedSetting and drop it before they call PostForm or RaiseAccountEvent, which takes the
 * storage again on its own.
 */
#include "main_program/settings/setting_support.h"

#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "common/events/event.h"
#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "main_program/vantyx_doc.h"
#include "platform/base/convert.h"

namespace settings {

using platform::ComPtr;

LockedSetting::LockedSetting(CVantyxDoc& document, DWORD flags)
    : m_storage(ComPtr<IServiceStorage>::Attach(document.GetStorage())) {
  m_lock.emplace(m_storage.Get(), flags);
  // The account setting is fetched only when the lock was granted; otherwise Setting() stays null.
  if (m_lock->Locked()) m_setting = ComPtr<CLocalSmartStore>::Attach(document.GetAccountSetting());
}

std::optional<std::u16string> ReadText(ISmartStore* setting, DWORD id) {
  if (!setting) return std::nullopt;
  OutText text;
  if (FAILED(setting->GetString(id, nullptr, &text.pszText, &text.cchText))) return std::nullopt;
  return text.Str();
}

bool ReadCredentials(CVantyxDoc& document, std::u16string* email, std::u16string* password) {
  LockedSetting locked(document, STORAGE_LOCK_READ);
  if (!locked.Ok()) return false;
  auto e = ReadText(locked.Setting(), SETTING_EMAIL);
  auto p = ReadText(locked.Setting(), SETTING_PASSWORD);
  // Both values must be read; when either fails, neither output is touched.
  if (!e || !p) return false;
  *email = std::move(*e);
  *password = std::move(*p);
  return true;
}

std::u16string MacList() {
  WCHAR* text = nullptr;
  if (FAILED(GetMacAddresses(&text)) || !text) return {};
  const std::unique_ptr<WCHAR[]> owned(text);
  // The returned string is built before `owned` frees the buffer.
  return text;
}

ComPtr<CVantyxHttpResult> PostForm(ACCOUNT_FORM form, const std::vector<std::u16string>& values) {
  std::vector<const WCHAR*> pointers;
  // The pointers point into `values`, which outlives the post.
  for (const auto& v : values) pointers.push_back(v.c_str());
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return nullptr;
  // A failed post and an empty answer both give null, and so does a reply that cannot be parsed.
  if (FAILED(PostAccountForm(form, pointers.data(), DWORD(pointers.size()), stream.Get())) || stream->GetLength() == 0)
    return nullptr;
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return nullptr;
  return reply;
}

HttpResultType ReplyType(CVantyxHttpResult* reply) { return reply ? reply->GetResultType() : HttpResultType::Missing; }

HRESULT RaiseAccountEvent(CVantyxDoc& document, const WCHAR* name) {
  auto storage = ComPtr<IServiceStorage>::Attach(document.GetStorage());
  if (!storage) return E_UNEXPECTED;
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  // A failed Initialize is reported as E_OUTOFMEMORY as well.
  if (FAILED(event->Initialize(nullptr, name))) return E_OUTOFMEMORY;
  return storage->Dispatch(event.Get());
}

std::optional<std::u16string> ExistingFolder(const std::u16string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  // canonical fails for a path that does not exist and resolves links, so the stored folders all
  // take one form.
  const std::filesystem::path canonical = std::filesystem::canonical(platform::Utf16ToUtf8(path), error);
  if (error || !std::filesystem::is_directory(canonical, error) || error) return std::nullopt;
  return platform::Utf8ToUtf16(canonical.string());
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    // Only a to z change: "ab12c" becomes "AB12C", and every other character is kept.
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return text;
}

}  // namespace settings
