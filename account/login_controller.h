// AccountLoginController: the login dialog of both desktop programs without widgets. The
// dialog moves its controls into the members, calls an operation and moves the members
// back. Where the programs' logins part (the account list, automatic login, what a login
// marks in the storage and in the program) the host decides (account_host.h).
//
// Profile: per account the section "Login\<account>" keeps IsPasswordCached (1 when a code
// is remembered) and PasswordCached (the access code the storage derives from the account
// and its password, never the password); "Login"/LastUser names the account of the last
// online login. The account name is one key name: a '\' or '/' in it would name another
// key, so such an account has no remembered code. Neither the password, the remembered
// code nor the local access password is traced.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_host.h"
#include "account/http_result.h"
#include "account/storage_lock_wait.h"
#include "platform/base/types.h"
#include "platform/desktop/profile.h"

inline constexpr int kLoginPasswordMaxChars = 40;

class AccountLoginController {
 public:
  // The add-computer dialog: true on OK, with the computer name and the local access
  // password as typed.
  using AddComputerDialog = std::function<bool(std::u16string* computerName, std::u16string* accessPassword)>;
  enum class OkResult { Close, Stay };

  AccountLoginController(IAccountHost& host, platform::desktop::IProfile& profile, AddComputerDialog addComputer);
  // Wipes the secrets; ends the storage library's state when the start opened it.
  ~AccountLoginController();
  AccountLoginController(const AccountLoginController&) = delete;
  AccountLoginController& operator=(const AccountLoginController&) = delete;

  // The dialog's start: opens the storage and fills the list. True when the host logs the
  // default account in at once (the dialog then ends with 1 unseen); otherwise the
  // remembered code is loaded.
  bool Open();
  void SetAddComputerDialog(AddComputerDialog dialog) { m_addComputer = std::move(dialog); }
  // Where a lock of an account that waits for another holder shows (may be null; outlives
  // the controller). Set before the start, with no lock held.
  void SetStorageWaitSink(IStorageWaitSink* sink) { m_pLockWait = std::make_unique<CStorageLockWait>(sink); }
  // How the login's steps, the host's included, take an account's lock (CWaitedLockGuard).
  CStorageLockWait* LockWait() { return m_pLockWait.get(); }
  void FillAccountList() { m_host.FillAccountList(*this); }
  void LoadCachedPassword();

  // OK: Close with m_loggedIn set, or Stay (the password edit takes the focus).
  OkResult OnOK();
  // A list entry was picked: the account text is the entry's.
  void OnAccountSelected(int index);
  // The account text was typed over.
  void OnAccountEdited();
  // "记住密码" was clicked (m_remember holds the new state). True: focus the password.
  bool OnRememberClicked();
  // "自动登录" was clicked (m_autoLogin holds the new state).
  void OnAutoLoginClicked();
  // The registration sheet ended with OK, having registered `account` (empty: none): the
  // list is filled again and the new account stands in the box, ready for its password.
  // True: focus the password.
  bool OnRegistered(const std::u16string& account);

  BOOL LoginOnline(const std::u16string& account, const std::u16string& password);
  BOOL AddComputerOnline(const std::u16string& account, const std::u16string& password, const std::u16string& macs);
  HRESULT CreateAccountFromReply(const std::u16string& account, const std::u16string& password,
                                 CVantyxHttpResult* reply);
  // Both compare under the host's check lock and then run the host's check steps.
  BOOL CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code);
  BOOL CheckStoragePassword(const std::u16string& account, const std::u16string& password);
  // Stores the password under Lock(kWrite) and raises kServiceStorageEventPasswordChange while
  // the lock is held: the listener's re-read waits for Unlock to write the file.
  void UpdateStoragePassword(const std::u16string& account, const std::u16string& password);
  void UpdateCachedPassword(const std::u16string& account, const std::u16string& password);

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
  BOOL m_autoLogin = FALSE;
  // The remembered code loaded for the account shown.
  std::u16string m_cachedCode;
  // The account of a successful login, read by the caller after OK.
  std::u16string m_loggedIn;
  // Typed in the add-computer dialog; the new account's local access password.
  std::u16string m_accessPassword;

 private:
  // Compares under the host's check lock (`compare`: nothing when the account's values
  // cannot be read), then runs the host's check steps. 1 when accepted.
  BOOL CheckAccount(const std::u16string& account, BOOL create, const char16_t* step,
                    const std::function<std::optional<bool>(IServiceStorage*, ISmartStore*)>& compare);

  IAccountHost& m_host;
  platform::desktop::IProfile& m_profile;
  AddComputerDialog m_addComputer;
  LONG m_storageState = 1;  // 1 until Open initialised the storage library
  // Every lock of an account the controller takes goes through it.
  std::unique_ptr<CStorageLockWait> m_pLockWait = std::make_unique<CStorageLockWait>(nullptr);
};
