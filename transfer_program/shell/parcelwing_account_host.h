// The file transfer program's side of the account layer (account/account_host.h): its
// string table and texts, its message boxes, its new accounts (CreateLocalAccount, into
// the program's receive folder), and the program's own copies of what the settings pages
// store: the computer's display name and the receive folder. The login dialog's own steps
// are ParcelwingLoginHost's (login_controller.h).
#pragma once

#include "account/account_host.h"
#include "transfer_program/shell/app_state.h"

class ParcelwingAccountHost : public IAccountHost {
 public:
  ParcelwingAccountHost(AppState& state, IAccountPrompt& prompt) : m_state(state), m_prompt(prompt) {}

  void ShowMessage(const std::u16string& text, UINT icon) override { m_prompt.ShowMessage(text, icon); }
  const char* StringTable() const override { return "parcelwing"; }
  std::u16string Text(ACCOUNT_TEXT text) override;
  HRESULT CreateAccount(const NewAccountValues& values, const WCHAR* accessPassword) override;

  void OnComputerNameStored(const std::u16string& name) override { m_state.SetComputerDisplayName(name); }
  void OnReceiveFolderStored(const std::u16string& folder) override { m_state.SetReceiveFolder(folder); }

 protected:
  AppState& m_state;

 private:
  IAccountPrompt& m_prompt;
};
