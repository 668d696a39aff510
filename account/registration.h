// The registration sheet's work without widgets, for both desktop programs: the new
// account posted to the web service and, once the service accepts it, made on this PC by
// the host.
#pragma once

#include "account/account_host.h"
#include "account/new_user.h"
#include "platform/base/types.h"

// 1 registered, 0 not. The reply must carry errorCode and resultType. "success" creates the
// account and, when that worked, shows "新用户已经成功注册!"; "error" shows the server's
// text; a failed request, an unreadable reply or any other type shows nothing.
BOOL PostRegistration(IAccountHost& host, const NewUserPage& page);
// The page's account on this PC, without a local access password.
HRESULT CreateAccountFromPage(IAccountHost& host, const NewUserPage& page);
