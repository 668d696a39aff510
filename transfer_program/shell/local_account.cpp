/*
 * Fills the account-creation options for the file transfer program and passes every text argument
 * unchanged to CreateAccountStorage.
 */
#include "transfer_program/shell/local_account.h"

#include "account/account_storage.h"

HRESULT CreateLocalAccount(const AppState& state, const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                           const WCHAR* userName, const WCHAR* computerName, const WCHAR* serial,
                           const WCHAR* downloadFolder, const WCHAR* accessCode, BOOL loggedIn) {
  NewAccountOptions options;
  options.bLoginState = TRUE;
  options.uAutoLogin = state.AutoLoginChoice();
  options.bLoggedIn = loggedIn;
  options.bLockOptional = TRUE;
  // A missing default shared folder is left out instead of failing the creation.
  options.bSkipMissingFolders = TRUE;
  options.pszTraceName = nullptr;
  return CreateAccountStorage(account, password, macs, userName, computerName, serial, downloadFolder, accessCode,
                              options);
}
