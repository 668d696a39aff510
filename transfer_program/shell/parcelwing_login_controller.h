// The file transfer program's login dialog without widgets: the account layer's controller
// (account/login_controller.h) over ParcelwingLoginHost, the program's own steps:
//   - the list reads every account: the first one's download folder and the program's
//     receive folder are made to agree, and the account marked as the default login is
//     selected and fills the password, the automatic login, the published user name and
//     the computer's display name (stored when it has none);
//   - at the start the default user is published, and its automatic login ends the dialog
//     (marking it logged in, @login_status 1); an account merely listed is not marked;
//   - OK needs both the account and the password; "记住密码" and "自动登录" follow the
//     password box;
//   - login flags of the account settings (@login_default, @login_status, @login_auto) are
//     written under the check's lock (1, the file written at Unlock) once the password or
//     code was accepted, and the account then becomes the only default one; an accepted
//     server login first clears every account's flags;
//   - an online login publishes the typed account and password.
#pragma once

#include <string>

#include "account/login_controller.h"
#include "platform/desktop/profile.h"
#include "transfer_program/shell/parcelwing_account_host.h"

class ParcelwingLoginHost final : public ParcelwingAccountHost {
 public:
  using ParcelwingAccountHost::ParcelwingAccountHost;

  const LoginRules& GetLoginRules() const override;
  void FillAccountList(AccountLoginController& login) override;
  bool OnLoginOpened(AccountLoginController& login) override;
  void OnAutoLoginChosen(UINT choice) override { m_state.SetAutoLoginChoice(choice); }
  void OnPasswordChecked(AccountLoginController& login, ISmartStore* setting, bool accepted) override;
  void AfterPasswordChecked(const std::u16string& account, bool accepted) override;
  void BeforeServerLogin(IServiceStorageManager* manager) override { ResetLoginFlags(manager); }
  void OnOnlineLogin(AccountLoginController& login) override;

  // Clears @login_default, @login_auto and @login_status of every account (the download
  // folder step on each). The first failure ends the walk.
  void ResetLoginFlags(IServiceStorageManager* manager);

 private:
  // The user name and the password text into the application state.
  void PublishLoginUser(const AccountLoginController& login);
  // The account's download folder and the program's receive folder made to agree.
  void SyncDownloadFolder(ISmartStore* setting);
  // @login_auto, computer_name, @login_default and @login_status of the logged-in account.
  void MarkLoggedIn(const AccountLoginController& login, ISmartStore* setting);

  // The default account's user name, published with the password text.
  std::u16string m_userName;
};

namespace login_detail {
// Holds the host ahead of the controller that refers to it.
struct ParcelwingLoginHostHolder {
  ParcelwingLoginHost m_loginHost;
};
}  // namespace login_detail

class ParcelwingLoginController : private login_detail::ParcelwingLoginHostHolder, public AccountLoginController {
 public:
  ParcelwingLoginController(AppState& state, platform::desktop::IProfile& profile, IAccountPrompt& prompt,
                            AddComputerDialog addComputer)
      : ParcelwingLoginHostHolder{ParcelwingLoginHost(state, prompt)},
        AccountLoginController(m_loginHost, profile, std::move(addComputer)) {}
};
