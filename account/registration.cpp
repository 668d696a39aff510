/*
 * Posts a new-user page to the account web service and, on a success reply, creates the matching
 * account on this PC through the host. RegisterNewUser and PostRegistration share the post and the
 * account creation, but handle a refusal differently. The first returns the reason and the page
 * field it concerns, while the second shows the server's text itself.
 */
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

namespace {

auto PostRegisterForm(const NewUserPage& page) {
  return settings::PostForm(ACCOUNT_FORM_REGISTER, {page.account, page.password, page.confirmation, page.displayName,
                                                    page.computerName, page.macs, page.serial,
                                                    LoadAccountString(IDS_LANGUAGE)});
}

// The account the server has just registered, made here and told to the user.
void AddRegisteredAccount(IAccountHost& host, const NewUserPage& page) {
  // A failed local creation shows nothing, and the callers still count the registration as done,
  // because the server has already accepted it.
  if (SUCCEEDED(CreateAccountFromPage(host, page)))
    host.ShowMessage(AccountString(host, IDS_REGISTER_DONE), ACCOUNT_PROMPT_INFORMATION);
}

}  // namespace

RegistrationResult RegisterNewUser(IAccountHost& host, const NewUserPage& page) {
  auto reply = PostRegisterForm(page);
  RegistrationResult result;
  DWORD code = 0;
  // A missing reply and an unreadable error code are both treated as a failed request. The code is
  // read first so that the refusal path below has it.
  if (!reply || FAILED(reply->GetErrorCode(&code))) {
    result.reason = kRegistrationRequestFailed;
    return result;
  }
  if (reply->GetResultType() == HttpResultType::Success) {
    result.registered = true;
    AddRegisteredAccount(host, page);
    return result;
  }
  std::u16string text = ServerResultText(code);
  // A code without a known text (for example 404) falls back to its number, so the reason is never
  // empty.
  if (text.empty()) text = platform::Format(u"错误代码 %u", code);
  result.reason = platform::FormatMessage(AccountString(host, IDS_REGISTER_FAILED), text);
  result.field = FieldOfServerCode(code);
  return result;
}

BOOL PostRegistration(IAccountHost& host, const NewUserPage& page) {
  auto reply = PostRegisterForm(page);
  DWORD code = 0;
  if (!reply || FAILED(reply->GetErrorCode(&code))) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    AddRegisteredAccount(host, page);
    return 1;
  }
  if (type == HttpResultType::Error) ShowServerResultMessage(&host, code, AccountString(host, IDS_REGISTER_FAILED).c_str());
  return 0;
}

HRESULT CreateAccountFromPage(IAccountHost& host, const NewUserPage& page) {
  return host.CreateAccount(
      {page.account, page.password, page.macs, page.displayName, page.computerName, page.serial, false}, nullptr);
}
