#include "account/registration.h"

#include "account/account_settings.h"
#include "common/account/account_strings.h"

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
