/*
 * Maps the account layer's text requests to the program's constants and string table. It also
 * creates a new local account whose receive folder is a heap copy of the program's receive folder
 * taken from AppState.
 */
#include "transfer_program/shell/parcelwing_account_host.h"

#include <memory>

#include "transfer_program/shell/local_account.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/program_folders.h"

std::u16string ParcelwingAccountHost::Text(ACCOUNT_TEXT text) {
  switch (text) {
    case ACCOUNT_TEXT_LOGIN_INCOMPLETE: return kPwLoginInvalid;
    case ACCOUNT_TEXT_LOGIN_NO_NETWORK: return LoadParcelwingString(IDS_PW_LOGIN_NO_NETWORK);
    case ACCOUNT_TEXT_DEVICE_BOUND: return kPwDeviceBound;
  }
  // Reached only for a value no case names; the caller then gets empty text.
  return {};
}

HRESULT ParcelwingAccountHost::CreateAccount(const NewAccountValues& values, const WCHAR* accessPassword) {
  WCHAR* folder = nullptr;
  HRESULT hr = DuplicateReceiveFolder(m_state, &folder);
  if (FAILED(hr)) return hr;
  // The copy made by DuplicateReceiveFolder is released when `owned` leaves scope, after
  // CreateLocalAccount returns, whatever that returns.
  const std::unique_ptr<WCHAR[]> owned(folder);
  return CreateLocalAccount(m_state, values.account.c_str(), values.password.c_str(), values.macs.c_str(),
                            values.displayName.c_str(), values.computerName.c_str(), values.serial.c_str(), folder,
                            accessPassword, values.loggedIn ? TRUE : FALSE);
}
