// The registration page's fields and the sheet's operations, without widgets.
#pragma once

#include <string>

#include "common/account/new_user.h"
#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"

// 1 registered, 0 not; only the server's "error" reply shows a message.
BOOL PostRegistration(const NewUserPage& page, IAccountPrompt* prompt);
HRESULT CreateAccountFromPage(const NewUserPage& page);
