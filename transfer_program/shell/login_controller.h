// ParcelwingLoginController: the file transfer program's login dialog without widgets.
// The dialog moves its controls into the members, calls an operation and moves the
// members back.
//
// Profile: per account the section "Login\<account>" keeps IsPasswordCached (1 when a
// code is remembered) and PasswordCached (the access code the storage derives from the
// account and its password, never the password); "Login"/LastUser names the account of
// the last online login. The account name is one key name: a '\' or '/' in it would name
// another key, so such an account has no remembered code. Neither the password, the
// remembered code nor the local access password is traced.
//
// Login flags of the account settings (@login_default, @login_status, @login_auto) are
// written only once the password or code was accepted, and the account then becomes the
// only default one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/account/server_message.h"
#include "common/interfaces/service_storage_manager.h"
#include "platform/base/types.h"
#include "platform/ui/profile.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_http_result.h"

inline constexpr int kPwLoginPasswordMaxChars = 40;

class ParcelwingLoginController {
 public:
  // The add-computer dialog: true on OK, with the computer name and the local access
  // password as typed.
  using AddComputerDialog = std::function<bool(std::u16string* computerName, std::u16string* accessPassword)>;
  enum class OkResult { Close, Stay };

  ParcelwingLoginController(AppState& state, platform::ui::IProfile& profile, IAccountPrompt& prompt,
                            AddComputerDialog addComputer);
  ~ParcelwingLoginController();
  ParcelwingLoginController(const ParcelwingLoginController&) = delete;
  ParcelwingLoginController& operator=(const ParcelwingLoginController&) = delete;

  // The dialog's start: opens the storage, fills the list and publishes its default user.
  // True when the default account logs in by itself (the dialog then ends with 1 unseen);
  // otherwise the remembered code is loaded.
  bool Open();
  void SetAddComputerDialog(AddComputerDialog dialog) { m_addComputer = std::move(dialog); }
  void FillAccountList();
  void LoadCachedPassword();
  // The user name and the password text into the application state.
  void PublishLoginUser();

  OkResult OnOK();
  void OnAccountSelected(int index);
  void OnAccountEdited();
  // "记住密码" was clicked (m_remember holds the new state). True: focus the password.
  bool OnRememberClicked();
  // "自动登录" was clicked (m_autoLogin holds the new state).
  void OnAutoLoginClicked();

  BOOL LoginOnline(const std::u16string& account, const std::u16string& password);
  BOOL AddComputerOnline(const std::u16string& account, const std::u16string& password, const std::u16string& macs);
  HRESULT CreateAccountFromReply(const std::u16string& account, const std::u16string& password,
                                 CFerrimontHttpResult* reply);
  BOOL CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code);
  BOOL CheckStoragePassword(const std::u16string& account, const std::u16string& password);
  void UpdateStoragePassword(const std::u16string& account, const std::u16string& password);
  void UpdateCachedPassword(const std::u16string& account, const std::u16string& password);
  void ResetLoginFlags(IServiceStorageManager* manager);

  BOOL IsPasswordCachedFor(const std::u16string& account);
  BOOL ReadCachedPassword(const std::u16string& account, std::u16string* text);
  void WriteCachedPassword(const std::u16string& account, const std::u16string& text);
  void ClearCachedPassword(const std::u16string& account);

  // Bound to the controls.
  std::vector<std::u16string> m_accounts;
  int m_selected = -1;
  std::u16string m_account;
  std::u16string m_password;
  BOOL m_remember = FALSE;
  BOOL m_autoLogin = FALSE;
  // The default account's user name, published with the password text.
  std::u16string m_userName;
  std::u16string m_cachedCode;
  // The account of a successful login.
  std::u16string m_loggedIn;
  // Typed in the add-computer dialog; the new account's local access password.
  std::u16string m_accessPassword;

 private:
  // The account's download folder and the program's receive folder made to agree.
  void SyncDownloadFolder(ISmartStore* setting);
  // Marks the account as the logged-in default: @login_auto, computer_name, @login_default
  // and @login_status on it, @login_default 0 on every other account.
  void MarkLoggedIn(const std::u16string& account, ISmartStore* setting);

  AppState& m_state;
  platform::ui::IProfile& m_profile;
  IAccountPrompt& m_prompt;
  AddComputerDialog m_addComputer;
  LONG m_storageState = 1;
};
