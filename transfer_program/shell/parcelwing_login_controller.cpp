/*
 * Supplies the program's steps to the account login controller. FillAccountList reads every stored
 * account under a flush lock, picks the default one and publishes its user and password into
 * AppState. After a password check, the login flags are written into the checked setting and that
 * account is made the default login. ResetLoginFlags clears every account's flags before a server
 * login. SyncDownloadFolder keeps each setting's download folder and AppState's receive folder in
 * step.
 */
#include "transfer_program/shell/parcelwing_login_controller.h"

#include <optional>

#include "account/account_storage_access.h"
#include "account/account_settings.h"
#include "account/account_storage.h"
#include "account/new_user.h"
#include "account/storage_lock_wait.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"

namespace {

using platform::ComPtr;
using settings::ReadText;

}  // namespace

// Built once on first call and shared by every caller; the returned reference stays valid for the
// rest of the process.
const LoginRules& ParcelwingLoginHost::GetLoginRules() const {
  static const LoginRules rules{.bPasswordRequired = true,
                                .bBoxesFollowPassword = true,
                                .checkLock = StorageLockMode::kFlush,
                                .pszTraceClass = u"CKMRXLoginDlg"};
  return rules;
}

// Selection happens only after the loop, so every early return inside it leaves the accounts read
// so far, m_selected at -1 and m_account unchanged; a failed manager returns before the list is
// even cleared.
void ParcelwingLoginHost::FillAccountList(AccountLoginController& login) {
  const std::u16string pcName = GetComputerNameText();
  ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), FALSE)) || !manager) return;
  login.m_accounts.clear();
  login.m_selected = -1;
  std::vector<std::u16string> names;
  const HRESULT listed = ListedAccountNames(manager.Get(), &names);
  // With no accounts stored, the display name falls back to this PC's name; a failed listing
  // leaves it alone.
  if (SUCCEEDED(listed) && names.empty()) m_state.SetComputerDisplayName(pcName);
  int defaultIndex = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    ComPtr<IServiceStorage> storage = login.LockWait()->AccountStorage(manager.Get(), names[i]);
    // A name whose storage cannot be opened ends the whole walk, not just that entry.
    if (!storage) return;
    // A failed lock does not hide the account. What is written below without it only fills
    // an empty download folder or computer name and marks an automatic login, which the
    // login writes again under its own lock.
    CWaitedLockGuard lock(login.LockWait(), storage.Get(), StorageLockMode::kFlush);
    const ComPtr<CLocalSmartStore> setting = lock.Setting(FailedLock::kUnlockedDocument);
    if (!setting) return;
    bool changed = false;
    // Only the first listed account is compared with the receive folder: its non-empty path wins,
    // and an empty one is filled from AppState.
    if (i == 0) {
      std::optional<std::u16string> folder = ReadText(setting.Get(), SETTING_SHARED_DOWNLOAD_PATH);
      if (!folder) return;
      if (!folder->empty()) {
        m_state.SetReceiveFolder(*folder);
      } else {
        if (FAILED(setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, m_state.ReceiveFolder().c_str()))) return;
        changed = true;
      }
    }
    UINT isDefault = 0, autoLogin = 0;
    std::optional<std::u16string> userName = ReadText(setting.Get(), SETTING_ACCOUNT_USER_NAME);
    std::optional<std::u16string> password = ReadText(setting.Get(), SETTING_ACCOUNT_PASSWORD);
    std::optional<std::u16string> computerName = ReadText(setting.Get(), SETTING_ACCOUNT_COMPUTER_NAME);
    // Any value that cannot be read ends the walk; the password text read so far is wiped first.
    if (FAILED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, &isDefault)) || !userName || !password ||
        !computerName) {
      if (password) WipeText(*password);
      return;
    }
    // A missing @login_auto reads as 0; only one that is present but unreadable ends the walk.
    if (setting->HasValue(SETTING_ACCOUNT_LOGIN_AUTO, nullptr) &&
        FAILED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, &autoLogin))) {
      WipeText(*password);
      return;
    }
    // When several accounts are marked default, the last one read wins, since each overwrites
    // defaultIndex, the password and the user name.
    if (isDefault) {
      defaultIndex = static_cast<int>(i);
      login.m_autoLogin = autoLogin ? TRUE : FALSE;
      // The previous password text is wiped before it is replaced.
      WipeText(login.m_password);
      login.m_password = *password;
      m_userName = *userName;
      if (computerName->empty()) {
        *computerName = pcName;
        // The result of this write is not checked; the display name is set either way.
        setting->SetString(SETTING_ACCOUNT_COMPUTER_NAME, nullptr, computerName->c_str());
      }
      m_state.SetComputerDisplayName(*computerName);
      // Only its automatic login logs it in here (the dialog then ends at once); an
      // account merely listed is not marked logged in.
      if (autoLogin) setting->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, 1);
      changed = true;
    }
    WipeText(*password);
    // Refused, what was filled in is written again by the login: the account is listed.
    const HRESULT committed = lock.CommitAfter(changed ? setting->Save() : S_OK);
    if (FAILED(committed))
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"ParcelwingLoginHost::FillAccountList not stored hr = 0x%x\r\n",
                  static_cast<unsigned>(committed));
    login.m_accounts.push_back(names[i]);
  }
  // A failed listing selects nothing even if some names came back; otherwise, e.g. three accounts
  // with none marked default (defaultIndex -1) select index 0.
  if (FAILED(listed) || login.m_accounts.empty()) return;
  login.m_selected = defaultIndex >= 0 ? defaultIndex : 0;
  login.m_account = login.m_accounts[login.m_selected];
}

bool ParcelwingLoginHost::OnLoginOpened(AccountLoginController& login) {
  PublishLoginUser(login);
  // True exactly when the default account read by FillAccountList has its automatic login set.
  return login.m_autoLogin != FALSE;
}

void ParcelwingLoginHost::OnPasswordChecked(AccountLoginController& login, ISmartStore* setting, bool accepted) {
  // The folder sync and the save run whether or not the password was accepted; only the flags
  // depend on it.
  SyncDownloadFolder(setting);
  if (accepted) MarkLoggedIn(login, setting);
  setting->Save();
}

void ParcelwingLoginHost::AfterPasswordChecked(const std::u16string& account, bool accepted) {
  if (accepted) SetDefaultLoginAccount(account.c_str());
}

void ParcelwingLoginHost::OnOnlineLogin(AccountLoginController& login) {
  // The typed account (m_loggedIn) replaces the default account's name before it is published.
  m_userName = login.m_loggedIn;
  PublishLoginUser(login);
}

void ParcelwingLoginHost::ResetLoginFlags(IServiceStorageManager* manager) {
  std::vector<std::u16string> names;
  (void)ListedAccountNames(manager, &names);  // every name it gave, a refused one passed over
  for (const std::u16string& name : names) {
    ComPtr<IServiceStorage> storage = AccountStorage(manager, name);
    if (!storage) return;
    const HRESULT hr = WithAccountSetting(storage.Get(), StorageLockMode::kFlush, [this](ISmartStore* setting) {
      SyncDownloadFolder(setting);
      setting->SetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, 0);
      setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, 0);
      setting->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, 0);
      return setting->Save();
    });
    if (FAILED(hr)) return;
  }
}

void ParcelwingLoginHost::PublishLoginUser(const AccountLoginController& login) {
  m_state.SetLogin(m_userName, login.m_password);
}

void ParcelwingLoginHost::SyncDownloadFolder(ISmartStore* setting) {
  std::optional<std::u16string> folder = ReadText(setting, SETTING_SHARED_DOWNLOAD_PATH);
  // An absent or empty folder in the setting is filled from AppState; the write is unchecked and
  // not saved here, so the caller must save.
  if (folder && !folder->empty())
    m_state.SetReceiveFolder(*folder);
  else
    setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, m_state.ReceiveFolder().c_str());
}

void ParcelwingLoginHost::MarkLoggedIn(const AccountLoginController& login, ISmartStore* setting) {
  setting->SetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, 1);
  setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, login.m_autoLogin ? 1 : 0);
  std::u16string computerName = m_state.ComputerDisplayName();
  // Falls back to this PC's name when AppState has none, and stores the result back into AppState
  // so both agree.
  if (computerName.empty()) computerName = GetComputerNameText();
  setting->SetString(SETTING_ACCOUNT_COMPUTER_NAME, nullptr, computerName.c_str());
  setting->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, 1);
  m_state.SetComputerDisplayName(computerName);
}
