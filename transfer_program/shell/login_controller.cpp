/*
 * Drives the login dialog. Open initialises the storage library, lists the local accounts and
 * takes the default one's user, stored password and auto-login flag; it then loads the remembered
 * access code from the profile under "Login\<account>". OnOK takes one of two paths. If the field
 * still holds the cached code, the code is checked against the local storage. Otherwise the
 * account web service is asked, and the login falls back to the stored password when the request
 * itself fails. A successful online login clears every account's login flags, may add this PC, and
 * then creates the local account or updates its password. Secrets are wiped before they are
 * replaced or dropped.
 */
#include "transfer_program/shell/login_controller.h"

#include <memory>
#include <new>

#include "common/account/account_forms.h"
#include "common/account/account_storage.h"
#include "common/account/account_strings.h"
#include "common/account/new_user.h"
#include "common/account/storage_lock.h"
#include "common/events/event.h"
#include "common/module/storage_loader.h"
#include "common/net/mac_addresses.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/trace/trace.h"
#include "platform/base/wstr.h"
#include "transfer_program/shell/local_account.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/program_folders.h"

namespace {

using platform::ComPtr;

constexpr WCHAR kLoginSection[] = u"Login";
constexpr WCHAR kLastUser[] = u"LastUser";
constexpr WCHAR kIsPasswordCached[] = u"IsPasswordCached";
constexpr WCHAR kPasswordCached[] = u"PasswordCached";
constexpr WCHAR kPasswordChangeEvent[] = u"ServiceStorageEventPasswordChange";
// This reply type marks a device already bound to another account; it is compared with A-Z folded.
constexpr WCHAR kBound[] = u"BOUND";

// Plain lock, the file written at Unlock; and flush only.
constexpr DWORD kLockReadWrite = 1 | SERVICE_STORAGE_LOCK_FLUSH;
constexpr DWORD kLockFlush = SERVICE_STORAGE_LOCK_FLUSH;

enum : DWORD {
  SETTING_PASSWORD = 0x10002,
  SETTING_USER_NAME = 0x10006,
  SETTING_COMPUTER_NAME = 0x10007,
  SETTING_LOGIN_AUTO = 0x1000F,
  SETTING_LOGIN_DISABLE = 0x10011,
  SETTING_LOGIN_ACCESSCODE = 0x10012,
  SETTING_LOGIN_DEFAULT = 0x10015,
  SETTING_LOGIN_STATUS = 0x10016,
  SETTING_DOWNLOAD_PATH = 0x20003,
};

// Null on any failure. The online login, the add-computer path and the cached-code check pass
// TRUE; the local reads pass FALSE.
ComPtr<IServiceStorageManager> Manager(BOOL create) {
  ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), create))) return nullptr;
  return manager;
}

// A null manager gives a null storage, so callers can chain Manager and Storage and test only the
// result.
ComPtr<IServiceStorage> Storage(IServiceStorageManager* manager, const std::u16string& account) {
  ComPtr<IServiceStorage> storage;
  if (!manager || FAILED(manager->GetStorage(account.c_str(), 0, storage.Put()))) return nullptr;
  return storage;
}

// A forwarding store over the account's setting document (texts in this module's arrays).
ComPtr<CLocalSmartStore> Setting(IServiceStorage* storage) {
  ComPtr<ISmartStore> document;
  // GetSetting reports success as a truth value, not an HRESULT, so both it and the returned
  // pointer are tested.
  if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, document.Put(), 0) || !document) return nullptr;
  auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
  if (!local || FAILED(local->Attach(document.Get()))) return nullptr;
  return local;
}

// On failure *text keeps its old value and false is returned.
bool ReadText(ISmartStore* store, DWORD id, std::u16string* text) {
  OutText out;
  if (FAILED(store->GetString(id, nullptr, &out.pszText, &out.cchText))) return false;
  *text = out.Str();
  return true;
}

// *present is only ever cleared, never set, so a caller can start it at true, read several fields
// and test once.
std::u16string ReplyText(CFerrimontHttpResult* reply, DWORD id, bool* present) {
  std::u16string text;
  if (!ReadText(reply, id, &text)) *present = false;
  return text;
}

// Posts a form. The parsed reply; null with *failed for a failed request, null alone for
// a reply that is not a reply document.
ComPtr<CFerrimontHttpResult> Post(ACCOUNT_FORM form, const std::vector<std::u16string>& values, bool* failed) {
  *failed = false;
  // The pointers borrow from `values`, which outlives the post.
  std::vector<const WCHAR*> pointers;
  for (const auto& v : values) pointers.push_back(v.c_str());
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  // A stream that cannot be made returns null without *failed, so the caller treats it like an
  // unreadable reply and not as a network failure.
  if (!stream || FAILED(stream->InitData(0))) return nullptr;
  // An empty body counts as a failed request, like a failed post.
  if (FAILED(PostAccountForm(form, pointers.data(), static_cast<DWORD>(pointers.size()), stream.Get())) ||
      stream->GetLength() == 0) {
    *failed = true;
    return nullptr;
  }
  auto reply = ComPtr<CFerrimontHttpResult>::Attach(new (std::nothrow) CFerrimontHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return nullptr;
  return reply;
}

// A profile section is a key path: an account holding a separator would name another key.
bool IsKeyName(const std::u16string& account) {
  // "alice" passes; "", "a/b" and "a\b" are refused, so such an account is never remembered.
  return !account.empty() && account.find_first_of(u"\\/") == std::u16string::npos;
}

// For example "alice" gives "Login\alice".
std::u16string AccountSection(const std::u16string& account) { return std::u16string(kLoginSection) + u"\\" + account; }

}  // namespace

ParcelwingLoginController::ParcelwingLoginController(AppState& state, platform::ui::IProfile& profile,
                                                     IAccountPrompt& prompt, AddComputerDialog addComputer)
    : m_state(state), m_profile(profile), m_prompt(prompt), m_addComputer(std::move(addComputer)) {}

ParcelwingLoginController::~ParcelwingLoginController() {
  WipeText(m_password);
  WipeText(m_cachedCode);
  WipeText(m_accessPassword);
  // The library is ended unless m_storageState is 1, which is the only value at which Open calls
  // the initialise.
  if (m_storageState != 1) CallServiceStorageUninitialize();
}

bool ParcelwingLoginController::Open() {
  WCHAR* folder = nullptr;
  if (GetDataFolder(&folder)) {
    const std::unique_ptr<WCHAR[]> owned(folder);
    // Without a data folder the library is not initialised, but the account list is still tried.
    if (m_storageState == 1) m_storageState = CallServiceStorageInitialize(folder);
  }
  FillAccountList();
  // This is published before the cached code is loaded, so the state gets the default account's
  // stored password.
  PublishLoginUser();
  // True when the default account asked for automatic login; m_password then keeps the stored
  // password and the profile is not read.
  if (m_autoLogin) return true;
  LoadCachedPassword();
  return false;
}

void ParcelwingLoginController::FillAccountList() {
  const std::u16string pcName = GetComputerNameText();
  ComPtr<IServiceStorageManager> manager = Manager(FALSE);
  // Without a manager the earlier list and selection stay untouched.
  if (!manager) return;
  m_accounts.clear();
  // Any failing step below returns at once: accounts listed so far stay, none is selected and
  // m_account keeps its value.
  m_selected = -1;
  const DWORD count = manager->GetStorageCount();
  if (count == 0) m_state.SetComputerDisplayName(pcName);
  int defaultIndex = -1;
  for (DWORD i = 0; i < count; ++i) {
    OutText name;
    if (FAILED(manager->GetStorageName(i, &name.pszText, &name.cchText))) return;
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), name.Str());
    if (!storage) return;
    CStorageLockGuard lock(storage.Get(), kLockReadWrite);  // a failed lock is no error
    ComPtr<CLocalSmartStore> setting = Setting(storage.Get());
    if (!setting) return;
    bool changed = false;
    // Only the first account exchanges its download path with the state: a stored path wins,
    // otherwise the state's folder is written.
    if (i == 0) {
      std::u16string folder;
      if (!ReadText(setting.Get(), SETTING_DOWNLOAD_PATH, &folder)) return;
      if (!folder.empty()) {
        m_state.SetReceiveFolder(folder);
      } else {
        if (FAILED(setting->SetString(SETTING_DOWNLOAD_PATH, nullptr, m_state.ReceiveFolder().c_str()))) return;
        changed = true;
      }
    }
    UINT isDefault = 0, autoLogin = 0;
    std::u16string userName, password, computerName;
    if (FAILED(setting->GetUInt(SETTING_LOGIN_DEFAULT, nullptr, &isDefault)) ||
        !ReadText(setting.Get(), SETTING_USER_NAME, &userName) ||
        !ReadText(setting.Get(), SETTING_PASSWORD, &password) ||
        !ReadText(setting.Get(), SETTING_COMPUTER_NAME, &computerName))
      return;
    // An account without the auto-login value counts as 0.
    if (setting->HasValue(SETTING_LOGIN_AUTO, nullptr) && FAILED(setting->GetUInt(SETTING_LOGIN_AUTO, nullptr, &autoLogin)))
      return;
    // When several accounts are marked default, each overwrites the last, so the last one in the
    // manager's order wins.
    if (isDefault) {
      defaultIndex = static_cast<int>(i);
      m_autoLogin = autoLogin ? TRUE : FALSE;
      WipeText(m_password);
      m_password = password;
      m_userName = userName;
      if (computerName.empty()) {
        computerName = pcName;
        // The write's result is not checked; `changed` makes the save below include it.
        setting->SetString(SETTING_COMPUTER_NAME, nullptr, computerName.c_str());
      }
      m_state.SetComputerDisplayName(computerName);
      setting->SetUInt(SETTING_LOGIN_STATUS, nullptr, 1);
      changed = true;
    }
    WipeText(password);
    if (changed) setting->Save();
    m_accounts.push_back(name.Str());
  }
  if (m_accounts.empty()) return;
  // The default account is selected, or else the first one listed.
  m_selected = defaultIndex >= 0 ? defaultIndex : 0;
  m_account = m_accounts[m_selected];
}

void ParcelwingLoginController::LoadCachedPassword() {
  m_remember = IsPasswordCachedFor(m_account);
  std::u16string code;
  // m_cachedCode keeps the code so OnOK can tell that the password field was not retyped.
  if (m_remember && ReadCachedPassword(m_account, &code)) {
    m_cachedCode = code;
    m_password = code;
  } else {
    // Without a remembered code the password from FillAccountList is wiped and not offered.
    WipeText(m_password);
  }
}

void ParcelwingLoginController::PublishLoginUser() { m_state.SetLogin(m_userName, m_password); }

ParcelwingLoginController::OkResult ParcelwingLoginController::OnOK() {
  const std::u16string account = m_account;
  if (account.empty() || m_password.empty()) {
    m_prompt.ShowMessage(kPwLoginInvalid, 0);
    return OkResult::Stay;
  }
  // An unchanged cached code is checked offline through Authorize. A rejected code is removed from
  // the profile and the field is emptied.
  if (m_remember && m_password == m_cachedCode) {
    if (CheckStorageCachedPassword(account, m_password)) {
      m_loggedIn = account;
      return OkResult::Close;
    }
    ClearCachedPassword(account);
    WipeText(m_password);
    WipeText(m_cachedCode);
    return OkResult::Stay;
  }
  // Only this path records the last user and refreshes the remembered code; the code is derived
  // from the typed password.
  if (LoginOnline(account, m_password)) {
    m_loggedIn = account;
    m_profile.WriteString(kLoginSection, kLastUser, account);
    if (m_remember) UpdateCachedPassword(account, m_password);
    m_userName = account;
    PublishLoginUser();
    return OkResult::Close;
  }
  WipeText(m_password);
  return OkResult::Stay;
}

void ParcelwingLoginController::OnAccountSelected(int index) {
  // An index outside the list is ignored and the selection stays.
  if (index < 0 || index >= static_cast<int>(m_accounts.size())) return;
  m_selected = index;
  m_account = m_accounts[index];
  LoadCachedPassword();
}

void ParcelwingLoginController::OnAccountEdited() {
  // Editing the account while a remembered code is shown drops the code and the flag, so the code
  // is not used for another account.
  if (!m_remember) return;
  WipeText(m_cachedCode);
  WipeText(m_password);
  m_remember = FALSE;
}

bool ParcelwingLoginController::OnRememberClicked() {
  // The true result reports that the password field is or has become empty.
  if (m_password.empty()) {
    m_remember = FALSE;
    return true;
  }
  // Nothing changes while m_remember is set. Otherwise auto-login is turned off and the profile's
  // code is cleared, along with a shown code.
  if (m_remember) return false;
  m_autoLogin = FALSE;
  bool focus = false;
  if (m_password == m_cachedCode) {
    WipeText(m_password);
    WipeText(m_cachedCode);
    focus = true;
  }
  if (!m_account.empty()) ClearCachedPassword(m_account);
  return focus;
}

void ParcelwingLoginController::OnAutoLoginClicked() {
  if (m_password.empty()) {
    m_prompt.ShowMessage(LoadParcelwingString(IDS_PW_REMEMBER_NOT_TICKED), 0);
    m_autoLogin = FALSE;
    return;
  }
  // Auto-login implies remembering. The choice is stored in the state, and CreateLocalAccount
  // later writes it as @login_auto.
  m_remember = TRUE;
  m_state.SetAutoLoginChoice(m_autoLogin ? 1 : 0);
}

BOOL ParcelwingLoginController::LoginOnline(const std::u16string& account, const std::u16string& password) {
  OutText macs;
  // Without the MAC list the login fails before anything is posted.
  if (FAILED(GetMacAddresses(&macs.pszText))) return 0;
  const std::u16string macList = macs.pszText ? std::u16string(macs.pszText) : std::u16string();
  ComPtr<IServiceStorageManager> manager = Manager(TRUE);
  if (!manager) return 0;
  bool failed = false;
  ComPtr<CFerrimontHttpResult> reply = Post(ACCOUNT_FORM_AUTHENTICATE, {account, password, macList}, &failed);
  // Only a failed request falls back to the stored password. The error is shown only when that
  // offline check fails too.
  if (failed) {
    const BOOL local = CheckStoragePassword(account, password);
    if (!local) m_prompt.ShowMessage(LoadParcelwingString(IDS_PW_LOGIN_NO_NETWORK), ACCOUNT_PROMPT_ERROR);
    return local;
  }
  if (!reply) return 0;
  bool present = true;
  const std::u16string typeText = ReplyText(reply.Get(), HTTP_RESULT_TYPE, &present);
  // A reply without a type field fails, even if GetResultType could answer.
  if (!present) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success || type == HttpResultType::AddComputer) {
    // Every account's default, auto-login and status flags are cleared first. The account logging
    // in is then marked again, either by CheckStoragePassword or by its creation.
    ResetLoginFlags(manager.Get());
    if (type == HttpResultType::AddComputer && !AddComputerOnline(account, password, macList)) return 0;
    // A new account is made from the reply. An existing one whose password already matches was
    // marked logged in by the check itself.
    if (!Storage(manager.Get(), account)) {
      if (FAILED(CreateAccountFromReply(account, password, reply.Get()))) return 0;
    } else if (!CheckStoragePassword(account, password)) {
      UpdateStoragePassword(account, password);
      CheckStoragePassword(account, password);  // now equal: marks the account logged in
    }
    return 1;
  }
  if (type == HttpResultType::Error) {
    DWORD code = 0;
    if (SUCCEEDED(reply->GetErrorCode(&code)))
      ShowServerResultMessage(&m_prompt, code, LoadParcelwingString(IDS_PW_LOGIN_FAILED).c_str());
    return 0;
  }
  // Any other type fails; only "BOUND" gets its own message.
  if (platform::IEquals(typeText, kBound)) m_prompt.ShowMessage(kPwDeviceBound, 0);
  return 0;
}

BOOL ParcelwingLoginController::AddComputerOnline(const std::u16string& account, const std::u16string& password,
                                                  const std::u16string& macs) {
  std::u16string computerName, accessPassword;
  // Without the dialog, or if it is cancelled, the login fails.
  if (!m_addComputer || !m_addComputer(&computerName, &accessPassword)) return 0;
  WipeText(m_accessPassword);
  // The access password is kept for CreateAccountFromReply, which writes it into a new account.
  m_accessPassword = accessPassword;
  WipeText(accessPassword);
  ComPtr<IServiceStorageManager> manager = Manager(TRUE);
  if (!manager) return 0;
  // Only the first MAC is sent: "aa,bb" gives "aa", and a list without a comma is sent whole.
  const std::u16string firstMac = macs.substr(0, macs.find(u','));
  bool failed = false;
  ComPtr<CFerrimontHttpResult> reply = Post(ACCOUNT_FORM_ADD_PC, {account, password, firstMac, computerName}, &failed);
  // A failed request also gives null here, so it fails like an unreadable reply.
  if (!reply) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), account);
    // An account that already exists gets login disabled and the access code, written under a
    // flush lock.
    if (!storage) return SUCCEEDED(CreateAccountFromReply(account, password, reply.Get())) ? 1 : 0;
    CStorageLockGuard lock(storage.Get(), kLockFlush);
    if (!lock.Locked()) return 0;
    ComPtr<CLocalSmartStore> setting = Setting(storage.Get());
    if (!setting) return 0;
    setting->SetUInt(SETTING_LOGIN_DISABLE, nullptr, 1);
    setting->SetString(SETTING_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
    setting->Save();
    return 1;
  }
  if (type == HttpResultType::Error) {
    DWORD code = 0;
    if (SUCCEEDED(reply->GetErrorCode(&code)))
      ShowServerResultMessage(&m_prompt, code, LoadParcelwingString(IDS_PW_ADD_PC_FAILED).c_str());
  }
  return 0;
}

HRESULT ParcelwingLoginController::CreateAccountFromReply(const std::u16string& account,
                                                          const std::u16string& password,
                                                          CFerrimontHttpResult* reply) {
  if (!reply) return E_INVALIDARG;
  bool present = true;
  const std::u16string computer = ReplyText(reply, HTTP_RESULT_COMPUTER_NAME, &present);
  const std::u16string member = ReplyText(reply, HTTP_RESULT_MEMBER_NAME, &present);
  const std::u16string sn = ReplyText(reply, HTTP_RESULT_SN, &present);
  const std::u16string macs = ReplyText(reply, HTTP_RESULT_MACS, &present);
  // All four fields must be present, since one flag collects every read. The reply's MAC list is
  // stored, not the local one.
  if (!present) return E_FAIL;
  WCHAR* folder = nullptr;
  HRESULT hr = DuplicateReceiveFolder(m_state, &folder);
  if (FAILED(hr)) return hr;
  const std::unique_ptr<WCHAR[]> owned(folder);
  return CreateLocalAccount(m_state, account.c_str(), password.c_str(), macs.c_str(), member.c_str(),
                            computer.c_str(), sn.c_str(), folder, m_accessPassword.c_str());
}

void ParcelwingLoginController::SyncDownloadFolder(ISmartStore* setting) {
  std::u16string folder;
  // A non-empty stored path wins. An unreadable or empty one is replaced by the state's folder.
  if (ReadText(setting, SETTING_DOWNLOAD_PATH, &folder) && !folder.empty())
    m_state.SetReceiveFolder(folder);
  else
    setting->SetString(SETTING_DOWNLOAD_PATH, nullptr, m_state.ReceiveFolder().c_str());
}

void ParcelwingLoginController::MarkLoggedIn(const std::u16string&, ISmartStore* setting) {
  setting->SetUInt(SETTING_LOGIN_DEFAULT, nullptr, 1);
  setting->SetUInt(SETTING_LOGIN_AUTO, nullptr, m_autoLogin ? 1 : 0);
  std::u16string computerName = m_state.ComputerDisplayName();
  // The state's display name is preferred, else the PC's name; the same name is written back to
  // the state.
  if (computerName.empty()) computerName = GetComputerNameText();
  setting->SetString(SETTING_COMPUTER_NAME, nullptr, computerName.c_str());
  setting->SetUInt(SETTING_LOGIN_STATUS, nullptr, 1);
  m_state.SetComputerDisplayName(computerName);
}

BOOL ParcelwingLoginController::CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code) {
  BOOL accepted = 0;
  try {
    ComPtr<IServiceStorageManager> manager = Manager(TRUE);
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), account);
    if (!storage) return 0;
    {
      // The download folder is synced and saved even when the code is rejected.
      CStorageLockGuard lock(storage.Get(), kLockReadWrite);
      if (!lock.Locked()) return 0;
      ComPtr<CLocalSmartStore> setting = Setting(storage.Get());
      if (!setting) return 0;
      SyncDownloadFolder(setting.Get());
      accepted = storage->Authorize(code.c_str()) ? 1 : 0;
      if (accepted) MarkLoggedIn(account, setting.Get());
      setting->Save();
    }
    // This runs after the lock is released.
    if (accepted) SetDefaultLoginAccount(account.c_str());
  } catch (...) {
    // An exception is traced and the result reached so far is returned.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CKMRXLoginDlg::CheckStorageCachedPassword exception\r\n");
  }
  return accepted;
}

BOOL ParcelwingLoginController::CheckStoragePassword(const std::u16string& account, const std::u16string& password) {
  BOOL accepted = 0;
  try {
    ComPtr<IServiceStorageManager> manager = Manager(FALSE);
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), account);
    if (!storage) return 0;
    {
      CStorageLockGuard lock(storage.Get(), kLockReadWrite);
      if (!lock.Locked()) return 0;
      ComPtr<CLocalSmartStore> setting = Setting(storage.Get());
      if (!setting) return 0;
      std::u16string stored;
      if (!ReadText(setting.Get(), SETTING_PASSWORD, &stored)) return 0;
      // The comparison is exact; the stored copy is wiped at once.
      accepted = stored == password ? 1 : 0;
      WipeText(stored);
      SyncDownloadFolder(setting.Get());
      if (accepted) MarkLoggedIn(account, setting.Get());
      setting->Save();
    }
    if (accepted) SetDefaultLoginAccount(account.c_str());
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CKMRXLoginDlg::CheckStoragePassword exception\r\n");
  }
  return accepted;
}

void ParcelwingLoginController::UpdateStoragePassword(const std::u16string& account, const std::u16string& password) {
  try {
    ComPtr<IServiceStorageManager> manager = Manager(FALSE);
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), account);
    if (!storage) return;
    // The write results are not checked; the flush lock writes the file when it is released.
    CStorageLockGuard lock(storage.Get(), kLockFlush);
    if (!lock.Locked()) return;
    ComPtr<CLocalSmartStore> setting = Setting(storage.Get());
    if (!setting) return;
    setting->SetString(SETTING_PASSWORD, nullptr, password.c_str());
    setting->Save();
    // Raised under the lock: the listener's re-read waits for Unlock to write the file.
    auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
    if (event && SUCCEEDED(event->Initialize(nullptr, kPasswordChangeEvent))) storage->Dispatch(event.Get());
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CKMRXLoginDlg::UpdateStoragePassword exception\r\n");
  }
}

void ParcelwingLoginController::UpdateCachedPassword(const std::u16string& account, const std::u16string& password) {
  try {
    ComPtr<IServiceStorageManager> manager = Manager(FALSE);
    ComPtr<IServiceStorage> storage = Storage(manager.Get(), account);
    if (!storage) return;
    // A read lock is enough here, because only the profile is written.
    CStorageLockGuard lock(storage.Get(), STORAGE_LOCK_READ);
    if (!lock.Locked()) return;
    // The first call only measures. A length of 40 gives a 41-unit buffer, and the text is then
    // cut to the length the second call reports.
    const LONG length = storage->GetAccessCode(password.c_str(), nullptr, 0);
    if (length < 1) return;
    std::u16string code(static_cast<size_t>(length) + 1, u'\0');
    const LONG got = storage->GetAccessCode(password.c_str(), code.data(), static_cast<DWORD>(code.size()));
    if (got < 1) return;
    code.resize(static_cast<size_t>(got));
    WriteCachedPassword(account, code);
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CKMRXLoginDlg::UpdateCachedPassword exception\r\n");
  }
}

void ParcelwingLoginController::ResetLoginFlags(IServiceStorageManager* manager) {
  const DWORD count = manager->GetStorageCount();
  // The first failure ends the loop; accounts after it keep their flags.
  for (DWORD i = 0; i < count; ++i) {
    OutText name;
    if (FAILED(manager->GetStorageName(i, &name.pszText, &name.cchText))) return;
    ComPtr<IServiceStorage> storage = Storage(manager, name.Str());
    if (!storage) return;
    CStorageLockGuard lock(storage.Get(), kLockReadWrite);
    if (!lock.Locked()) return;
    ComPtr<ISmartStore> setting;
    if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) return;
    SyncDownloadFolder(setting.Get());
    setting->SetUInt(SETTING_LOGIN_DEFAULT, nullptr, 0);
    setting->SetUInt(SETTING_LOGIN_AUTO, nullptr, 0);
    setting->SetUInt(SETTING_LOGIN_STATUS, nullptr, 0);
    setting->Save();
  }
}

BOOL ParcelwingLoginController::IsPasswordCachedFor(const std::u16string& account) {
  if (!IsKeyName(account)) return 0;
  return m_profile.GetInt(AccountSection(account), kIsPasswordCached, 0) != 0;
}

BOOL ParcelwingLoginController::ReadCachedPassword(const std::u16string& account, std::u16string* text) {
  text->clear();
  if (!IsKeyName(account)) return 0;
  *text = m_profile.GetString(AccountSection(account), kPasswordCached, u"");
  return text->empty() ? 0 : 1;
}

void ParcelwingLoginController::WriteCachedPassword(const std::u16string& account, const std::u16string& text) {
  if (!IsKeyName(account)) return;
  // An empty text writes the flag as 0, so ClearCachedPassword leaves both keys present, unflagged
  // and empty.
  m_profile.WriteInt(AccountSection(account), kIsPasswordCached, text.empty() ? 0 : 1);
  m_profile.WriteString(AccountSection(account), kPasswordCached, text);
}

void ParcelwingLoginController::ClearCachedPassword(const std::u16string& account) { WriteCachedPassword(account, u""); }
