// LoginController: the login dialog's state and operations without widgets. The dialog
// moves its controls into the members, calls an operation and moves the members back.
//
// Per account the profile section "Login\<account>" keeps IsPasswordCached (1 when an
// access code is remembered) and PasswordCached (the code the storage derives from the
// account and its password, never the password); "Login"/LastUser names the account of
// the last online login. Neither the remembered code nor the local access password is
// traced.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/account/http_result.h"
#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"
#include "platform/ui/profile.h"

inline constexpr int kLoginPasswordMaxChars = 40;

class LoginController {
 public:
  // The add-computer dialog: true on OK, with the computer name and the local access
  // password as typed.
  using AddComputerDialog = std::function<bool(std::u16string* computerName, std::u16string* accessPassword)>;
  enum class OkResult { Close, Stay };

  // `autoLogin` is the program-wide auto-login value, read at the start and set by the
  // check box.
  LoginController(platform::ui::IProfile& profile, IMessagePrompt& prompt, UINT& autoLogin,
                  AddComputerDialog addComputer);
  ~LoginController();
  LoginController(const LoginController&) = delete;
  LoginController& operator=(const LoginController&) = delete;

  // The dialog's start: opens the storage, fills the list, loads the remembered code.
  // True when the password edit should take the focus.
  bool Open();
  void SetAddComputerDialog(AddComputerDialog dialog) { m_addComputer = std::move(dialog); }
  void FillAccountList();
  void LoadCachedPassword();

  // OK: Close with m_loggedIn set, or Stay (the password edit takes the focus after a
  // failed login).
  OkResult OnOK();
  // A list entry was picked: the account text is the entry's.
  void OnAccountSelected(int index);
  // The account text was typed over.
  void OnAccountEdited();
  // "记住密码" was clicked (m_remember already holds the new state). True when the
  // password edit should take the focus.
  bool OnRememberClicked();
  // "自动登录" was clicked (m_autoLoginCheck already holds the new state).
  void OnAutoLoginClicked();

  BOOL LoginOnline(const std::u16string& password, const std::u16string& account);
  BOOL AddComputerOnline(const std::u16string& password, const std::u16string& account, const std::u16string& macs);
  HRESULT CreateAccountFromReply(CVantyxHttpResult* reply, const std::u16string& account,
                                 const std::u16string& password);
  BOOL CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code);
  BOOL CheckStoragePassword(const std::u16string& account, const std::u16string& password);
  HRESULT UpdateStoragePassword(const std::u16string& account, const std::u16string& password);
  void UpdateCachedPassword(const std::u16string& password, const std::u16string& account);

  BOOL IsPasswordCachedFor(const std::u16string& account);
  BOOL ReadCachedPassword(const std::u16string& account, std::u16string* text);
  void WriteCachedPassword(const std::u16string& account, const std::u16string& text);
  void ClearCachedPassword(const std::u16string& account);

  // Bound to the controls.
  std::vector<std::u16string> m_accounts;  // the combo box's entries
  int m_selected = -1;
  std::u16string m_account;  // the combo box's text
  std::u16string m_password;
  BOOL m_remember = FALSE;
  BOOL m_autoLoginCheck = FALSE;
  // The result read by the caller after OK.
  std::u16string m_loggedIn;
  // Filled by the add-computer dialog; stored as the account's local access password.
  std::u16string m_accessPassword;
  std::u16string m_loadedCode;

 private:
  platform::ui::IProfile& m_profile;
  IMessagePrompt& m_prompt;
  UINT& m_autoLogin;
  AddComputerDialog m_addComputer;
  LONG m_startResult = 1;
};
