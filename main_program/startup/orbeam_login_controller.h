// The main program's login dialog without widgets: the account layer's controller
// (account/login_controller.h) over OrbeamLoginHost, the main program's own steps:
//   - the list holds every account, the exact "Login"/LastUser selected before the first
//     that only begins with it, else the first; an account the program binds again stands
//     in the box instead, listed or not;
//   - "自动登录" shows and sets the program-wide auto-login value;
//   - an accepted login marks its account as the default login (SetDefaultLoginAccount)
//     and makes the receive folder ready (PrepareReceiveFolder).
#pragma once

#include <string>

#include "account/login_controller.h"
#include "main_program/startup/orbeam_account_host.h"
#include "platform/desktop/profile.h"

class OrbeamLoginHost final : public OrbeamAccountHost {
 public:
  // `autoLogin` is the program-wide auto-login value, read at the start and set by the
  // check box.
  OrbeamLoginHost(platform::desktop::IProfile& profile, IAccountPrompt& prompt, UINT& autoLogin)
      : OrbeamAccountHost(prompt), m_profile(profile), m_autoLogin(autoLogin) {}

  // The account the program binds again (after its database was replaced): the list
  // shows it, also when the database no longer holds it. Empty: none.
  void ProposeAccount(std::u16string account) { m_proposed = std::move(account); }

  void FillAccountList(AccountLoginController& login) override;
  bool OnLoginOpened(AccountLoginController& login) override;
  void OnAutoLoginChosen(UINT choice) override { m_autoLogin = choice; }
  void OnServerLogin(const std::u16string& account) override;
  void OnLoginAccepted() override;

 private:
  platform::desktop::IProfile& m_profile;
  UINT& m_autoLogin;
  std::u16string m_proposed;
};

namespace login_detail {
// Holds the host ahead of the controller that refers to it.
struct OrbeamLoginHostHolder {
  OrbeamLoginHost m_loginHost;
};
}  // namespace login_detail

class OrbeamLoginController : private login_detail::OrbeamLoginHostHolder, public AccountLoginController {
 public:
  OrbeamLoginController(platform::desktop::IProfile& profile, IAccountPrompt& prompt, UINT& autoLogin,
                        AddComputerDialog addComputer)
      : OrbeamLoginHostHolder{OrbeamLoginHost(profile, prompt, autoLogin)},
        AccountLoginController(m_loginHost, profile, std::move(addComputer)) {}

  // See OrbeamLoginHost::ProposeAccount; before Open.
  void ProposeAccount(std::u16string account) { m_loginHost.ProposeAccount(std::move(account)); }
};
