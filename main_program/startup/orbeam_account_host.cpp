/*
 * Answers the account layer for the main program. It maps the layer's message kinds to the main
 * program's strings. It creates a new account's storage in the receive folder that
 * PrepareReceiveFolder makes ready.
 */
#include "main_program/startup/orbeam_account_host.h"

#include <memory>

#include "account/account_storage.h"
#include "main_program/startup/main_strings.h"

// Kinds with no text of their own, including the device-bound one, give an empty string.
std::u16string OrbeamAccountHost::Text(ACCOUNT_TEXT text) {
  switch (text) {
    case ACCOUNT_TEXT_LOGIN_INCOMPLETE: return LoadMainString(IDS_LOGIN_INVALID);
    case ACCOUNT_TEXT_LOGIN_NO_NETWORK: return LoadMainString(IDS_LOGIN_NO_NETWORK);
    case ACCOUNT_TEXT_DEVICE_BOUND: break;  // the main program says nothing to it
  }
  return {};
}

HRESULT OrbeamAccountHost::CreateAccount(const NewAccountValues& values, const WCHAR* accessPassword) {
  WCHAR* folder = nullptr;
  HRESULT hr = PrepareReceiveFolder(&folder);
  if (FAILED(hr)) return hr;
  // The folder string is released with delete[] on every return path from here, whether creation
  // succeeds or fails.
  const std::unique_ptr<WCHAR[]> owned(folder);
  return ServiceStorageCreateStorage(values.account.c_str(), values.password.c_str(), values.macs.c_str(),
                                     values.displayName.c_str(), values.computerName.c_str(), values.serial.c_str(),
                                     folder, accessPassword);
}
