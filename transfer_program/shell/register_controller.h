// The registration sheet's work without widgets: the new account posted to the web
// service and, once the service accepts it, made on this PC.
#pragma once

#include "common/account/new_user.h"
#include "common/account/server_message.h"
#include "platform/base/types.h"
#include "transfer_program/shell/app_state.h"

// 1 registered, 0 not. A failed request or an unreadable reply shows nothing; "success"
// creates the account and shows the success text when that worked; "error" shows the
// server's text.
BOOL PostRegistration(AppState& state, const NewUserPage& page, IAccountPrompt* prompt);
// The page's account on this PC, receiving into the program's receive folder; no local
// access password.
HRESULT CreateAccountFromPage(AppState& state, const NewUserPage& page);
