// The host of the account layer's tests: a program as the layer sees it.
#pragma once

#include <string>
#include <vector>

#include "account/account_host.h"
#include "account/login_controller.h"
#include "account/account_storage.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/res/string_table.h"

namespace account_test {

// A shown message as the tests compare it: the text, then " (error)" or " (information)"
// for its icon.
inline std::string ShownLine(const std::u16string& text, UINT icon) {
  // An icon other than these two adds no suffix, so the line is the text alone.
  std::string line = platform::Utf16ToUtf8(text);
  if (icon == ACCOUNT_PROMPT_ERROR) line += " (error)";
  if (icon == ACCOUNT_PROMPT_INFORMATION) line += " (information)";
  return line;
}

class RecordingPrompt final : public IAccountPrompt {
 public:
  std::vector<std::string> shown;
  void ShowMessage(const std::u16string& text, UINT icon) override { shown.push_back(ShownLine(text, icon)); }
};

// A program as the account layer sees it: the main program's string table and texts, new
// accounts receiving into `receiveFolder`, and every step recorded by name in `steps`.
class RecordingHost final : public IAccountHost {
 public:
  std::vector<std::string> shown;
  std::vector<std::string> steps;
  LoginRules rules;
  // Text returns this for ACCOUNT_TEXT_DEVICE_BOUND, so leaving it empty makes that text empty.
  std::u16string bound;  // the text for "BOUND"; empty: none
  std::u16string receiveFolder = u"/receive";
  bool autoLoginAtOpen = false;

  void ShowMessage(const std::u16string& text, UINT icon) override { shown.push_back(ShownLine(text, icon)); }
  // The same table name that Text passes to LoadResourceString.
  const char* StringTable() const override { return "orbeam"; }
  std::u16string Text(ACCOUNT_TEXT text) override {
    switch (text) {
      case ACCOUNT_TEXT_LOGIN_INCOMPLETE: return platform::LoadResourceString("orbeam", 61445);
      case ACCOUNT_TEXT_LOGIN_NO_NETWORK: return platform::LoadResourceString("orbeam", 101);
      case ACCOUNT_TEXT_DEVICE_BOUND: return bound;
    }
    // Any ACCOUNT_TEXT value not listed in the switch yields an empty text.
    return {};
  }
  HRESULT CreateAccount(const NewAccountValues& v, const WCHAR* accessPassword) override {
    // The step name records only whether an access password was passed as non-null, not its value.
    steps.push_back(accessPassword ? "create with access" : "create");
    // Creates the account in the real storage with this host's receiveFolder and default options,
    // and passes the result back unchanged.
    return CreateAccountStorage(v.account.c_str(), v.password.c_str(), v.macs.c_str(), v.displayName.c_str(),
                                v.computerName.c_str(), v.serial.c_str(), receiveFolder.c_str(), accessPassword,
                                NewAccountOptions{});
  }

  const LoginRules& GetLoginRules() const override { return rules; }
  // Every account, the first selected.
  void FillAccountList(AccountLoginController& login) override;
  bool OnLoginOpened(AccountLoginController&) override {
    steps.push_back("opened");
    // The test decides the answer through autoLoginAtOpen, which is false unless it is set.
    return autoLoginAtOpen;
  }
  void OnAutoLoginChosen(UINT choice) override { steps.push_back("auto " + std::to_string(choice)); }
  void OnPasswordChecked(AccountLoginController&, ISmartStore* setting, bool accepted) override {
    // A null setting adds "without setting ", so a rejected check without one logs "checked
    // without setting 0" and an accepted one logs "checked 1".
    steps.push_back(std::string("checked ") + (setting ? "" : "without setting ") + (accepted ? "1" : "0"));
  }
  void AfterPasswordChecked(const std::u16string&, bool accepted) override {
    steps.push_back(std::string("after check ") + (accepted ? "1" : "0"));
  }
  void BeforeServerLogin(IServiceStorageManager*) override { steps.push_back("before server"); }
  void OnServerLogin(const std::u16string&) override { steps.push_back("server login"); }
  void OnLoginAccepted() override { steps.push_back("accepted"); }
  void OnOnlineLogin(AccountLoginController&) override { steps.push_back("online"); }
  void OnComputerNameStored(const std::u16string& name) override {
    steps.push_back("computer name " + platform::Utf16ToUtf8(name));
  }
  void OnReceiveFolderStored(const std::u16string& folder) override {
    steps.push_back("receive folder " + platform::Utf16ToUtf8(folder));
  }
};

inline void RecordingHost::FillAccountList(AccountLoginController& login) {
  // "list" is recorded before the manager is fetched. When no manager can be had, the controller's
  // list and selection are left exactly as they were.
  steps.push_back("list");
  platform::ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), FALSE)) || !manager) return;
  login.m_accounts.clear();
  // The list is emptied and the selection reset before reading, so accounts from an earlier fill
  // do not linger.
  login.m_selected = -1;
  for (DWORD i = 0; i < manager->GetStorageCount(); ++i) {
    OutText name;
    // Reading stops at the first name that fails, and the names read before it are kept.
    if (FAILED(manager->GetStorageName(i, &name.pszText, &name.cchText))) break;
    login.m_accounts.push_back(name.Str());
  }
  // With no accounts, m_selected stays -1 and m_account keeps its old value. Otherwise the first
  // account is both selected and typed in.
  if (login.m_accounts.empty()) return;
  login.m_selected = 0;
  login.m_account = login.m_accounts[0];
}

}  // namespace account_test
