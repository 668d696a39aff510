// The main program's side of the account layer (account/account_host.h): its string table
// and texts, its message boxes, and its new accounts (ServiceStorageCreateStorage, receiving
// into the data folder's receive folder made ready by PrepareReceiveFolder). The login
// dialog's own steps are OrbeamLoginHost's (login_controller.h).
#pragma once

#include "account/account_host.h"

class OrbeamAccountHost : public IAccountHost {
 public:
  explicit OrbeamAccountHost(IAccountPrompt& prompt) : m_prompt(prompt) {}

  void ShowMessage(const std::u16string& text, UINT icon) override { m_prompt.ShowMessage(text, icon); }
  const char* StringTable() const override { return "orbeam"; }
  std::u16string Text(ACCOUNT_TEXT text) override;
  HRESULT CreateAccount(const NewAccountValues& values, const WCHAR* accessPassword) override;

 private:
  IAccountPrompt& m_prompt;
};
