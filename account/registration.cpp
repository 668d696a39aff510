#include "account/registration.h"

#include "account/account_settings.h"
#include "account/server_message.h"
#include "common/account/account_strings.h"
#include "platform/base/format.h"

NewUserField FieldOfServerCode(DWORD code) {
  switch (code) {
    case 401:
    case 402:
    case 500:
      return NewUserField::Account;
    case 403:
      return NewUserField::Password;
    case 501:
    case 507:
      return NewUserField::ComputerName;
    default:
      return NewUserField::None;
  }
}

RegistrationResult RegisterNewUser(IAccountHost& host, const NewUserPage& page) {
  auto reply = settings::PostForm(ACCOUNT_FORM_REGISTER,
                                  {page.account, page.password, page.confirmation, page.displayName, page.computerName,
                                   page.macs, page.serial, LoadAccountString(IDS_LANGUAGE)});
  RegistrationResult result;
  DWORD code = 0;
  if (!reply || FAILED(reply->GetErrorCode(&code))) {
    result.reason = kRegistrationRequestFailed;
    return result;
  }
  if (reply->GetResultType() == HttpResultType::Success) {
    result.registered = true;
    if (SUCCEEDED(CreateAccountFromPage(host, page)))
      host.ShowMessage(AccountString(host, IDS_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
    return result;
  }
  std::u16string text = ServerResultText(code);
  if (text.empty()) text = platform::Format(u"错误代码 %u", code);
  result.reason = platform::FormatMessage(AccountString(host, IDS_REGISTER_FAILED), text);
  result.field = FieldOfServerCode(code);
  return result;
}

BOOL PostRegistration(IAccountHost& host, const NewUserPage& page) {
  auto reply = settings::PostForm(ACCOUNT_FORM_REGISTER,
                                  {page.account, page.password, page.confirmation, page.displayName, page.computerName,
                                   page.macs, page.serial, LoadAccountString(IDS_LANGUAGE)});
  DWORD code = 0;
  if (!reply || FAILED(reply->GetErrorCode(&code))) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    if (SUCCEEDED(CreateAccountFromPage(host, page)))
      host.ShowMessage(AccountString(host, IDS_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
    return 1;
  }
  if (type == HttpResultType::Error) ShowServerResultMessage(&host, code, AccountString(host, IDS_REGISTER_FAILED).c_str());
  return 0;
}

HRESULT CreateAccountFromPage(IAccountHost& host, const NewUserPage& page) {
  return host.CreateAccount(
      {page.account, page.password, page.macs, page.displayName, page.computerName, page.serial, false}, nullptr);
}
