// IAccountHost: the port between the account layer (login, registration, settings) and the
// desktop program around it. The layer does what both programs do; the host gives what is
// the program's own: its string table and the texts it numbers differently, its message
// boxes, how a new account is made on this PC, and its steps at the fixed points named
// below. A step that a program does not have is left as the empty default. Hosts are
// Qt-free and live in the programs.
#pragma once

#include <string>

#include "account/server_message.h"
#include "common/interfaces/storage_lock.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "platform/base/types.h"

class AccountLoginController;

// "FALSE" in a program's string table disables the login dialog's "注册用户" and the web
// site's links (the login's "忘记密码", the security page's "修改密码").
enum : UINT { IDS_WEB_LINKS_ENABLED = 497 };

// Texts the programs give under different numbers, or under none.
enum ACCOUNT_TEXT : int {
  ACCOUNT_TEXT_LOGIN_INCOMPLETE,  // OK with a required field empty (a plain box)
  ACCOUNT_TEXT_LOGIN_NO_NETWORK,  // no reply, and the stored password differs
  ACCOUNT_TEXT_DEVICE_BOUND,      // the reply "BOUND" (a plain box); empty: nothing shown
};

// A new account's values, from the web service's reply or the registration page.
struct NewAccountValues {
  std::u16string account;
  std::u16string password;
  std::u16string macs;
  std::u16string displayName;
  std::u16string computerName;
  std::u16string serial;
  // Made by a login (true) or by a registration, which logs no one in.
  bool loggedIn = true;
};

// Where the login dialogs' rules part.
struct LoginRules {
  // OK refuses an empty password as it refuses an empty account.
  bool bPasswordRequired = false;
  // The check boxes follow the password box: unticking "记住密码" also clears "自动登录"
  // and with no password it only unticks; "自动登录" needs a typed password and then ticks
  // "记住密码". Otherwise "自动登录" needs "记住密码" ticked.
  bool bBoxesFollowPassword = false;
  // The lock a password or code check holds; with a mode that flushes the host's
  // OnPasswordChecked may write under it.
  StorageLockMode checkLock = StorageLockMode::kRead;
  // The class named by the trace line of an exception caught in a storage step.
  const WCHAR* pszTraceClass = u"CLoginDialog";
};

class IAccountHost : public IAccountPrompt {
 public:
  // The program's string table ("orbeam", "parcelwing"): the texts both number alike.
  virtual const char* StringTable() const = 0;
  virtual std::u16string Text(ACCOUNT_TEXT text) = 0;
  // Makes the account's storage after its first login or its registration, receiving into
  // the program's receive folder; `accessPassword` is null for a registration.
  virtual HRESULT CreateAccount(const NewAccountValues& values, const WCHAR* accessPassword) = 0;

  // The login dialog.
  virtual const LoginRules& GetLoginRules() const;
  // Fills the list (m_accounts, m_selected, m_account) from the storage manager, if any.
  virtual void FillAccountList(AccountLoginController&) {}
  // At the start, after the list: true when the dialog ends at once, logged in.
  virtual bool OnLoginOpened(AccountLoginController&) { return false; }
  // "自动登录" was accepted with this choice (0 or 1).
  virtual void OnAutoLoginChosen(UINT) {}
  // A password or code was compared with the account's, under the check's lock.
  virtual void OnPasswordChecked(AccountLoginController&, ISmartStore*, bool) {}
  // The same, once the lock is released.
  virtual void AfterPasswordChecked(const std::u16string&, bool) {}
  // The web service accepted the login ("success" or "addComputer"), before the PC is added.
  virtual void BeforeServerLogin(IServiceStorageManager*) {}
  // The web service accepted the login or the added PC.
  virtual void OnServerLogin(const std::u16string&) {}
  // A login succeeded on this PC: with the remembered code, offline or online.
  virtual void OnLoginAccepted() {}
  // OK logged in through LoginOnline (online or offline) and remembered what it should.
  virtual void OnOnlineLogin(AccountLoginController&) {}

  // The settings pages stored the computer's display name, or the receive folder.
  virtual void OnComputerNameStored(const std::u16string&) {}
  virtual void OnReceiveFolderStored(const std::u16string&) {}
};

// A numbered text of the host's string table; empty when absent.
std::u16string AccountString(IAccountHost& host, UINT id);
