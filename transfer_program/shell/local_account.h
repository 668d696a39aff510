// The file transfer program's new account: the storage made after an online login, a
// registration or adding the PC, filled as the main program fills its own.
#pragma once

#include "platform/base/types.h"
#include "transfer_program/shell/app_state.h"

// Creates the account's storage and writes its settings under Lock(kWrite), as the main program
// does, and also @login_auto (the login dialog's choice in `state`) and @login_status: 1
// for an account made by a login, 0 for one made by a registration (`loggedIn` FALSE).
// The default shared folders are those the user has (desktop, documents); one that is
// missing is left out, so the account is complete and saved all the same. Raises
// kServiceStorageManagerEventCreate once the account is on disk. `serial` and `accessCode`
// may be null. The first failing step's result: an existing account fails at its creation
// and is left as it was. A caught exception is not traced (E_FAIL).
HRESULT CreateLocalAccount(const AppState& state, const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                           const WCHAR* userName, const WCHAR* computerName, const WCHAR* serial,
                           const WCHAR* downloadFolder, const WCHAR* accessCode, BOOL loggedIn = TRUE);
