/*
 * Implements the non-template helpers of the settings pages: reading a setting text, the MAC list,
 * posting an account form and parsing its reply, checking a folder path, and ASCII upper-casing.
 * Each reports failure as an empty optional, a null reply or the Missing type rather than an error
 * code, so callers branch on presence.
 */
#include "account/account_settings.h"

#include <memory>
#include <new>
#include <system_error>

#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "platform/fs/folder_walk.h"

namespace settings {

using platform::ComPtr;

std::optional<std::u16string> ReadText(ISmartStore* setting, DWORD id) {
  if (!setting) return std::nullopt;
  OutText text;
  // Any failed GetString, such as an absent id, yields nothing rather than an empty text, so
  // callers can tell absent from empty.
  if (FAILED(setting->GetString(id, nullptr, &text.pszText, &text.cchText))) return std::nullopt;
  return text.Str();
}

std::optional<std::u16string> ReadMacList() {
  WCHAR* text = nullptr;
  if (FAILED(GetMacAddresses(&text)) || !text) return std::nullopt;
  // owned releases the array with delete[] once the text has been copied into the result.
  const std::unique_ptr<WCHAR[]> owned(text);
  return std::u16string(text);
}

std::u16string MacList() { return ReadMacList().value_or(u""); }

ComPtr<CVantyxHttpResult> PostForm(ACCOUNT_FORM form, const std::vector<std::u16string>& values) {
  // The pointers stay valid only while `values` lives, which spans the whole post.
  std::vector<const WCHAR*> pointers;
  for (const auto& v : values) pointers.push_back(v.c_str());
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return nullptr;
  // An empty response stream counts as no reply, the same as a failed post.
  if (FAILED(PostAccountForm(form, pointers.data(), DWORD(pointers.size()), stream.Get())) || stream->GetLength() == 0)
    return nullptr;
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return nullptr;
  return reply;
}

HttpResultType ReplyType(CVantyxHttpResult* reply) { return reply ? reply->GetResultType() : HttpResultType::Missing; }

std::optional<std::u16string> ExistingFolder(const std::u16string& path) {
  if (path.empty()) return std::nullopt;
  const std::string resolved = platform::ResolvePath(platform::Utf16ToUtf8(path));
  platform::FolderEntry entry;
  if (resolved.empty() || !platform::GetFollowedEntry(resolved, &entry) || entry.kind != platform::EntryKind::Folder) {
    return std::nullopt;
  }
  return platform::Utf8ToUtf16(resolved);
}

std::u16string UpperAscii(std::u16string text) {
  for (char16_t& c : text) {
    // Only a-z shift, by 32: u'q' becomes u'Q', while accented letters and other characters stay
    // as they are.
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  }
  return text;
}

}  // namespace settings
