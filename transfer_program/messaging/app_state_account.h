// The messaging session's account seam over the program's AppState: the signed-in name and
// password, the first adapter's address as the device id, and the user's own data folder.
#pragma once

#include <string>

#include "transfer_program/messaging/im_session.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/mac_address.h"
#include "transfer_program/shell/program_folders.h"

class AppStateMessagingAccount : public IMessagingAccount {
 public:
  // Keeps references to both; the adapter source decides the device id.
  AppStateMessagingAccount(const AppState& state, AdapterSource& adapters) : m_state(state), m_adapters(adapters) {}

  std::string UserNameUtf8() override { return m_state.LoginUserNameUtf8(); }
  std::string PasswordUtf8() override { return m_state.LoginPasswordUtf8(); }
  std::string DeviceId() override { return GetMacAddress(m_adapters); }
  // Fails (E_INVALIDARG) while nobody is signed in: there is no user folder then.
  HRESULT UserDataFolder(std::string* folder) override {
    return GetUserDataFolder(m_state.LoginUserNameUtf8(), folder);
  }

 private:
  const AppState& m_state;
  AdapterSource& m_adapters;
};
