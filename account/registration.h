// The registration sheet's work without widgets, for both desktop programs: the new
// account posted to the web service and, once the service accepts it, made on this PC by
// the host.
#pragma once

#include <string>

#include "account/account_host.h"
#include "account/new_user.h"
#include "platform/base/types.h"

// What a registration whose request got no answer says.
inline constexpr char16_t kRegistrationRequestFailed[] = u"注册请求没有得到回答，请检查网络后再试。";

// The page field a refusal is about.
enum class NewUserField { None, Account, Password, ComputerName };

struct RegistrationResult {
  bool registered = false;
  // When not registered: the reason to show and the field it is about (None: the page).
  std::u16string reason;
  NewUserField field = NewUserField::None;
};

// The field the web service's error code is about: the account for an unknown, taken or
// malformed address (401, 402, 500), the password for 403, the computer name for the PC
// limits (501, 507); None for any other code.
NewUserField FieldOfServerCode(DWORD code);

// As PostRegistration, for a sheet that stays open after a refusal: "success" creates the
// account and shows "新用户已经成功注册!" when that worked; otherwise nothing is shown and the
// answer carries the server's text for its code (the registration failure's text for a code
// without one), or a failed request's text.
RegistrationResult RegisterNewUser(IAccountHost& host, const NewUserPage& page);

// 1 registered, 0 not. The reply must carry errorCode and resultType. "success" creates the
// account and, when that worked, shows "新用户已经成功注册!"; "error" shows the server's
// text; a failed request, an unreadable reply or any other type shows nothing.
BOOL PostRegistration(IAccountHost& host, const NewUserPage& page);
// The page's account on this PC, without a local access password.
HRESULT CreateAccountFromPage(IAccountHost& host, const NewUserPage& page);
