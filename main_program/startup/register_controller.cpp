#include "main_program/startup/register_controller.h"

#include <memory>
#include <new>
#include <vector>

#include "common/account/account_forms.h"
#include "common/account/account_storage.h"
#include "common/account/account_strings.h"
#include "common/account/http_result.h"
#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"

namespace {

using platform::ComPtr;

constexpr size_t kPhoneLength = 11;
constexpr size_t kPasswordMin = 6;
constexpr size_t kPasswordMax = 16;

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The account expression "({[a-zA-Z0-9]|[^\?]@[a-zA-Z0-9]+[.][a-zA-Z0-9]+[.]?[a-zA-Z0-9]+})"
// matches anywhere in the text, and its first alternative is one ASCII letter or digit;
// the second needs such characters too. So it matches exactly the texts that hold one.
bool MatchesAccountExpression(const std::u16string& text) {
  for (char16_t c : text)
    if (IsAsciiAlnum(c)) return true;
  return false;
}

}  // namespace

void FillNewUserPage(NewUserPage* page) {
  page->displayName = GetUserNameText();
  if (page->displayName.empty()) return;
  page->computerName = GetComputerNameText();
  if (page->computerName.empty()) return;
  OutText macs;
  if (SUCCEEDED(GetMacAddresses(&macs.pszText)) && macs.pszText) page->macs = macs.pszText;
}

int ValidateNewUser(const NewUserPage& page) {
  const std::u16string& account = page.account;
  size_t i = 0;
  while (i < account.size() && account[i] == u' ') ++i;
  size_t digits = i;
  while (digits < account.size() && account[digits] >= u'0' && account[digits] <= u'9') ++digits;
  if (i < account.size() && digits == account.size()) {
    std::u16string compact;
    for (char16_t c : account)
      if (c != u' ') compact += c;
    if (compact.size() != kPhoneLength || account.size() != kPhoneLength) return NEW_USER_BAD_ACCOUNT;
  } else if (!MatchesAccountExpression(account)) {
    return NEW_USER_BAD_ACCOUNT;
  }
  if (page.password.size() < kPasswordMin || page.password.size() > kPasswordMax) return NEW_USER_PASSWORD_LENGTH;
  if (page.confirmation != page.password) return NEW_USER_CONFIRMATION_DIFFERS;
  return NEW_USER_VALID;
}

BOOL PostRegistration(const NewUserPage& page, IAccountPrompt* prompt) {
  const std::u16string language = LoadAccountString(IDS_LANGUAGE);
  const WCHAR* values[] = {page.account.c_str(),      page.password.c_str(), page.confirmation.c_str(),
                           page.displayName.c_str(),  page.computerName.c_str(), page.macs.c_str(),
                           page.serial.c_str(),       language.c_str()};
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return 0;
  if (FAILED(PostAccountForm(ACCOUNT_FORM_REGISTER, values, 8, stream.Get())) || stream->GetLength() == 0) return 0;
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return 0;
  DWORD code = 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Missing || FAILED(reply->GetErrorCode(&code))) return 0;
  if (type == HttpResultType::Success) {
    if (SUCCEEDED(CreateAccountFromPage(page)) && prompt)
      prompt->ShowMessage(LoadAccountString(IDS_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
    return 1;
  }
  if (type == HttpResultType::Error) ShowServerResultMessage(prompt, code, LoadAccountString(IDS_REGISTER_FAILED));
  return 0;
}

HRESULT CreateAccountFromPage(const NewUserPage& page) {
  WCHAR* folder = nullptr;
  HRESULT hr = PrepareReceiveFolder(&folder);
  if (FAILED(hr)) return hr;
  const std::unique_ptr<WCHAR[]> owned(folder);
  return ServiceStorageCreateStorage(page.account.c_str(), page.password.c_str(), page.macs.c_str(),
                                     page.displayName.c_str(), page.computerName.c_str(), page.serial.c_str(),
                                     folder, nullptr);
}
