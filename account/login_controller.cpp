/*
 * Drives the login dialog's state: the dialog's bound members are changed by the On* handlers, and
 * OnOK picks between checking a remembered access code against the account's local storage and
 * logging in online. LoginOnline posts the authenticate form and, by the reply's result type, may
 * run the add-computer form, create the local account from the reply's fields, or replace the
 * stored password with the typed one. When the request itself fails, it falls back to the locally
 * stored password. Every storage access goes through m_pLockWait, and the checks run the host's
 * steps after comparing. Remembered codes live in the profile, one section per account.
 */
#include "account/login_controller.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "account/account_storage_access.h"
#include "account/secret_text.h"
#include "common/account/account_forms.h"
#include "account/account_settings.h"
#include "account/account_storage.h"
#include "common/account/account_strings.h"
#include "common/interfaces/raise_storage_event.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/net/mac_addresses.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"

namespace {

using platform::ComPtr;
using settings::ReadText;

// Profile section and keys; an account's own section is this name, a backslash and the account
// (AccountSection).
constexpr WCHAR kLoginSection[] = u"Login";
constexpr WCHAR kLastUser[] = u"LastUser";
constexpr WCHAR kIsPasswordCached[] = u"IsPasswordCached";
constexpr WCHAR kPasswordCached[] = u"PasswordCached";
// Compared with the reply's raw resultType only when it was none of success, add-computer or
// error.
constexpr WCHAR kBound[] = u"BOUND";

// Used only as a string-table id passed to AccountString.
enum : UINT { IDS_REMEMBER_NOT_TICKED = 1073 };

// Null when the manager cannot be obtained; `create` is handed on to GetStorageManager unchanged.
ComPtr<IServiceStorageManager> Manager(BOOL create) {
  ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), create))) return nullptr;
  return manager;
}

// Posts a form. The parsed reply; null with *failed for a failed request, null alone for
// a reply that is not a reply document.
ComPtr<CVantyxHttpResult> Post(ACCOUNT_FORM form, const std::vector<std::u16string>& values, bool* failed) {
  *failed = false;
  // The pointers refer into `values`, which lives through the PostAccountForm call below.
  std::vector<const WCHAR*> pointers;
  for (const auto& v : values) pointers.push_back(v.c_str());
  // A failed allocation or InitData returns null without setting *failed, so the caller refuses
  // without the offline fallback.
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return nullptr;
  // An empty body counts as a failed request, the same as a failed post.
  if (FAILED(PostAccountForm(form, pointers.data(), static_cast<DWORD>(pointers.size()), stream.Get())) ||
      stream->GetLength() == 0) {
    *failed = true;
    return nullptr;
  }
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  // A body that does not parse returns null with *failed still false.
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) return nullptr;
  return reply;
}

// Shows the server's text for an "error" reply's code, through the template of `id`.
void ShowServerRefusal(IAccountHost& host, CVantyxHttpResult* reply, UINT id) {
  DWORD code = 0;
  // Nothing is shown when errorCode is missing or holds no number.
  if (SUCCEEDED(reply->GetErrorCode(&code))) ShowServerResultMessage(&host, code, AccountString(host, id).c_str());
}

// A profile section is a key path: an account holding a separator would name another key.
bool IsKeyName(const std::u16string& account) {
  // "a\b" and the empty text give false, so no remembered code is read or written for them.
  return !account.empty() && account.find_first_of(u"\\/") == std::u16string::npos;
}

// For the account "bob" this gives "Login\bob".
std::u16string AccountSection(const std::u16string& account) { return std::u16string(kLoginSection) + u"\\" + account; }

void TraceException(IAccountHost& host, const char16_t* step) {
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s::%s exception\r\n", host.GetLoginRules().pszTraceClass, step);
}

void TraceRefused(IAccountHost& host, const char16_t* step, HRESULT hr) {
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s::%s not stored hr = 0x%x\r\n", host.GetLoginRules().pszTraceClass,
              step, static_cast<unsigned>(hr));
}

}  // namespace

AccountLoginController::AccountLoginController(IAccountHost& host, platform::desktop::IProfile& profile,
                                               AddComputerDialog addComputer)
    : m_host(host), m_profile(profile), m_addComputer(std::move(addComputer)) {}

AccountLoginController::~AccountLoginController() {
  // The secrets are wiped before their strings are freed.
  WipeText(m_password);
  WipeText(m_cachedCode);
  WipeText(m_accessPassword);
  // m_storageState holds CallServiceStorageInitialize's return once Open ran it, so the library is
  // uninitialised unless that return was 1 or Open never ran it.
  if (m_storageState != 1) CallServiceStorageUninitialize();
}

bool AccountLoginController::Open() {
  WCHAR* folder = nullptr;
  if (GetAppDataFolder(&folder)) {
    // The unique_ptr frees the folder text returned by GetAppDataFolder.
    const std::unique_ptr<WCHAR[]> owned(folder);
    // Initialisation runs only while the state is still 1, so a second Open does not repeat it
    // after a return other than 1.
    if (m_storageState == 1) m_storageState = CallServiceStorageInitialize(folder);
  }
  FillAccountList();
  // When the host logs in at once, the remembered code is not loaded.
  if (m_host.OnLoginOpened(*this)) return true;
  LoadCachedPassword();
  return false;
}

void AccountLoginController::LoadCachedPassword() {
  m_remember = IsPasswordCachedFor(m_account);
  std::u16string code;
  if (m_remember && ReadCachedPassword(m_account, &code)) {
    // The code goes into both fields, so OnOK sees them equal and takes the cached path unless the
    // user types a new password.
    m_cachedCode = code;
    m_password = code;
  } else {
    WipeText(m_password);
  }
}

AccountLoginController::OkResult AccountLoginController::OnOK() {
  const std::u16string account = m_account;
  // An empty password is refused only when the host's rules require one; otherwise it goes on to
  // the online login.
  if (account.empty() || (m_host.GetLoginRules().bPasswordRequired && m_password.empty())) {
    m_host.ShowMessage(m_host.Text(ACCOUNT_TEXT_LOGIN_INCOMPLETE), 0);
    return OkResult::Stay;
  }
  // The cached path needs the password to still equal the loaded code; the non-empty test keeps an
  // empty password from matching an empty code.
  if (m_remember && m_password == m_cachedCode && !m_password.empty()) {
    if (CheckStorageCachedPassword(account, m_password)) {
      m_loggedIn = account;
      return OkResult::Close;
    }
    // A refused code is dropped from the profile and both fields are wiped, so the next OK goes
    // online.
    ClearCachedPassword(account);
    WipeText(m_password);
    WipeText(m_cachedCode);
    return OkResult::Stay;
  }
  if (LoginOnline(account, m_password)) {
    m_loggedIn = account;
    // LastUser is written only after an online login, not after the cached path.
    m_profile.WriteString(kLoginSection, kLastUser, account);
    // Stores the code the storage derives from the password, not the password itself
    // (UpdateCachedPassword).
    if (m_remember) UpdateCachedPassword(account, m_password);
    m_host.OnOnlineLogin(*this);
    return OkResult::Close;
  }
  WipeText(m_password);
  return OkResult::Stay;
}

void AccountLoginController::OnAccountSelected(int index) {
  // Out-of-range indexes, -1 included, leave the selection as it was.
  if (index < 0 || index >= static_cast<int>(m_accounts.size())) return;
  m_selected = index;
  m_account = m_accounts[index];
  LoadCachedPassword();
}

void AccountLoginController::OnAccountEdited() {
  if (!m_remember) return;
  // The loaded code and the password belonged to the previous account; the profile's entry is
  // kept.
  WipeText(m_cachedCode);
  WipeText(m_password);
  m_remember = FALSE;
}

bool AccountLoginController::OnRegistered(const std::u16string& account) {
  // The list is filled again first, so the new account can be found in it.
  FillAccountList();
  if (account.empty()) return false;
  const auto it = std::find(m_accounts.begin(), m_accounts.end(), account);
  if (it != m_accounts.end()) {
    OnAccountSelected(static_cast<int>(it - m_accounts.begin()));
    return true;
  }
  // An account missing from the list stands as typed text, with no entry selected.
  m_selected = -1;
  m_account = account;
  OnAccountEdited();
  WipeText(m_password);
  return true;
}

bool AccountLoginController::OnRememberClicked() {
  const bool followPassword = m_host.GetLoginRules().bBoxesFollowPassword;
  // With the boxes following the password, remember cannot be ticked while the password is empty;
  // the box is unticked and the password takes the focus.
  if (followPassword && m_password.empty()) {
    m_remember = FALSE;
    return true;
  }
  // Ticking writes nothing here; the code is stored after the next successful online login.
  if (m_remember) return false;
  if (followPassword) m_autoLogin = FALSE;
  bool focus = false;
  // When the field still shows the remembered code, it is wiped: OnOK would otherwise send that
  // code online as the password.
  if (m_password == m_cachedCode) {
    WipeText(m_password);
    WipeText(m_cachedCode);
    focus = true;
  }
  // The profile's entry is cleared whether or not the field showed the code.
  if (!m_account.empty()) ClearCachedPassword(m_account);
  return focus;
}

void AccountLoginController::OnAutoLoginClicked() {
  const bool followPassword = m_host.GetLoginRules().bBoxesFollowPassword;
  // With the boxes following the password, auto-login needs a typed password; otherwise it needs
  // remember ticked.
  if (followPassword ? m_password.empty() : !m_remember) {
    m_host.ShowMessage(AccountString(m_host, IDS_REMEMBER_NOT_TICKED), 0);
    m_autoLogin = FALSE;
    return;
  }
  // Then auto-login ticks remember as well.
  if (followPassword) m_remember = TRUE;
  m_host.OnAutoLoginChosen(m_autoLogin ? 1 : 0);
}

BOOL AccountLoginController::LoginOnline(const std::u16string& account, const std::u16string& password) {
  OutText macs;
  // Failing to read the MAC list ends the login before any request is made.
  if (FAILED(GetMacAddresses(&macs.pszText))) return 0;
  const std::u16string macList = macs.pszText ? std::u16string(macs.pszText) : std::u16string();
  ComPtr<IServiceStorageManager> manager = Manager(TRUE);
  if (!manager) return 0;
  bool failed = false;
  // The form takes its values in this order: account, password, MAC list.
  ComPtr<CVantyxHttpResult> reply = Post(ACCOUNT_FORM_AUTHENTICATE, {account, password, macList}, &failed);
  if (failed) {
    // Only a failed request falls back to the stored password, so a known account can log in
    // without the network.
    if (CheckStoragePassword(account, password)) {
      m_host.OnLoginAccepted();
      return 1;
    }
    m_host.ShowMessage(m_host.Text(ACCOUNT_TEXT_LOGIN_NO_NETWORK), ACCOUNT_PROMPT_ERROR);
    return 0;
  }
  // A reply that is not a reply document refuses without a message.
  if (!reply) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success || type == HttpResultType::AddComputer) {
    m_host.BeforeServerLogin(manager.Get());
    // A refused add-computer step ends the login before the host's server-login step.
    if (type == HttpResultType::AddComputer && !AddComputerOnline(account, password, macList)) return 0;
    m_host.OnServerLogin(account);
    // With no local storage, the account is created from the reply's fields; with storage, a
    // differing stored password is replaced by the one the server accepted.
    if (!m_pLockWait->AccountStorage(manager.Get(), account)) {
      if (FAILED(CreateAccountFromReply(account, password, reply.Get()))) return 0;
    } else if (!CheckStoragePassword(account, password)) {
      UpdateStoragePassword(account, password);
      CheckStoragePassword(account, password);  // now equal: the host's check steps follow
    }
    m_host.OnLoginAccepted();
    return 1;
  }
  if (type == HttpResultType::Error) {
    ShowServerRefusal(m_host, reply.Get(), IDS_LOGIN_FAILED);
    return 0;
  }
  // The device-bound message shows only when the host has text for it and resultType reads BOUND;
  // either way the login is refused.
  const std::u16string bound = m_host.Text(ACCOUNT_TEXT_DEVICE_BOUND);
  if (!bound.empty() && platform::IEquals(ReadText(reply.Get(), HTTP_RESULT_TYPE).value_or(u""), kBound))
    m_host.ShowMessage(bound, 0);
  return 0;
}

BOOL AccountLoginController::AddComputerOnline(const std::u16string& account, const std::u16string& password,
                                               const std::u16string& macs) {
  std::u16string computerName, accessPassword;
  if (!m_addComputer || !m_addComputer(&computerName, &accessPassword)) return 0;
  // The typed access password moves into the member, which CreateAccountFromReply hands to the
  // host, and the local copy is wiped.
  WipeText(m_accessPassword);
  m_accessPassword = accessPassword;
  WipeText(accessPassword);
  ComPtr<IServiceStorageManager> manager = Manager(TRUE);
  if (!manager) return 0;
  // Only the first MAC goes to the add form: for "aa,bb" this gives "aa", and a list without a
  // comma goes whole.
  const std::u16string firstMac = macs.substr(0, macs.find(u','));
  bool failed = false;
  ComPtr<CVantyxHttpResult> reply = Post(ACCOUNT_FORM_ADD_PC, {account, password, firstMac, computerName}, &failed);
  // Here a failed request and an unparsed reply both refuse without a message, with no offline
  // fallback.
  if (!reply) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    m_host.OnServerLogin(account);
    ComPtr<IServiceStorage> storage = m_pLockWait->AccountStorage(manager.Get(), account);
    // With no local storage yet, the account is created from this add-form reply.
    if (!storage) return SUCCEEDED(CreateAccountFromReply(account, password, reply.Get())) ? 1 : 0;
    // An existing storage is marked under a write lock: login disabled and the access password
    // stored; CommitAfter gets Save's result, and a failure is traced and refuses.
    CWaitedLockGuard lock(m_pLockWait.get(), storage.Get(), StorageLockMode::kWrite);
    const ComPtr<CLocalSmartStore> setting = lock.Setting();
    if (!setting) return 0;
    setting->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 1);
    setting->SetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
    const HRESULT hr = lock.CommitAfter(setting->Save());
    if (FAILED(hr)) TraceRefused(m_host, u"AddComputerOnline", hr);
    return SUCCEEDED(hr) ? 1 : 0;
  }
  if (type == HttpResultType::Error) ShowServerRefusal(m_host, reply.Get(), IDS_ADD_PC_FAILED);
  return 0;
}

HRESULT AccountLoginController::CreateAccountFromReply(const std::u16string& account, const std::u16string& password,
                                                       CVantyxHttpResult* reply) {
  if (!reply) return E_INVALIDARG;
  std::optional<std::u16string> computer = ReadText(reply, HTTP_RESULT_COMPUTER_NAME);
  std::optional<std::u16string> member = ReadText(reply, HTTP_RESULT_MEMBER_NAME);
  std::optional<std::u16string> sn = ReadText(reply, HTTP_RESULT_SN);
  std::optional<std::u16string> macs = ReadText(reply, HTTP_RESULT_MACS);
  // All four fields must be present; if one is missing, E_FAIL is returned before the host is
  // asked.
  if (!computer || !member || !sn || !macs) return E_FAIL;
  NewAccountValues values{account, password, std::move(*macs), std::move(*member), std::move(*computer), std::move(*sn)};
  const HRESULT hr = m_host.CreateAccount(values, m_accessPassword.c_str());
  // The password copy inside values is wiped after the host's call.
  WipeText(values.password);
  return hr;
}

BOOL AccountLoginController::CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code) {
  // Unlike the plain password check, this may create the manager; the storage itself judges the
  // code through Authorize.
  const BOOL accepted = CheckAccount(account, TRUE, u"CheckStorageCachedPassword",
                                     [&](IServiceStorage* storage, ISmartStore*) -> std::optional<bool> {
                                       return storage->Authorize(code.c_str()) != 0;
                                     });
  // Only the cached path reports acceptance here; LoginOnline calls OnLoginAccepted itself after
  // CheckStoragePassword.
  if (accepted) m_host.OnLoginAccepted();
  return accepted;
}

BOOL AccountLoginController::CheckStoragePassword(const std::u16string& account, const std::u16string& password) {
  return CheckAccount(account, FALSE, u"CheckStoragePassword",
                      [&](IServiceStorage*, ISmartStore* setting) -> std::optional<bool> {
                        std::optional<std::u16string> stored = ReadText(setting, SETTING_ACCOUNT_PASSWORD);
                        // No stored password gives nothing, which CheckAccount turns into 0
                        // without running the host's steps.
                        if (!stored) return std::nullopt;
                        const bool equal = *stored == password;
                        WipeText(*stored);
                        return equal;
                      });
}

BOOL AccountLoginController::CheckAccount(
    const std::u16string& account, BOOL create, const char16_t* step,
    const std::function<std::optional<bool>(IServiceStorage*, ISmartStore*)>& compare) {
  // Any return before the comparison gives 0 without calling the host; an exception is traced and
  // gives whatever accepted held when it was thrown.
  BOOL accepted = 0;
  try {
    ComPtr<IServiceStorageManager> manager = Manager(create);
    ComPtr<IServiceStorage> storage = m_pLockWait->AccountStorage(manager.Get(), account);
    if (!storage) return 0;
    {
      // The lock mode comes from the host's rules; the inner block releases the lock before
      // AfterPasswordChecked runs.
      CWaitedLockGuard lock(m_pLockWait.get(), storage.Get(), m_host.GetLoginRules().checkLock);
      const ComPtr<CLocalSmartStore> setting = lock.Setting();
      if (!setting) return 0;
      const std::optional<bool> equal = compare(storage.Get(), setting.Get());
      if (!equal) return 0;
      accepted = *equal ? 1 : 0;
      m_host.OnPasswordChecked(*this, setting.Get(), accepted != 0);
      // What the check writes is a mark the next login writes again: refused, it is told
      // in the log and the answer stands.
      const HRESULT committed = lock.Commit();
      if (FAILED(committed)) TraceRefused(m_host, step, committed);
    }
    m_host.AfterPasswordChecked(account, accepted != 0);
  } catch (...) {
    TraceException(m_host, step);
  }
  return accepted;
}

void AccountLoginController::UpdateStoragePassword(const std::u16string& account, const std::u16string& password) {
  try {
    // The manager is not created for an update.
    ComPtr<IServiceStorageManager> manager = Manager(FALSE);
    ComPtr<IServiceStorage> storage = m_pLockWait->AccountStorage(manager.Get(), account);
    if (!storage) return;
    CWaitedLockGuard lock(m_pLockWait.get(), storage.Get(), StorageLockMode::kWrite);
    const ComPtr<CLocalSmartStore> setting = lock.Setting();
    if (!setting) return;
    setting->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, password.c_str());
    const HRESULT hr = lock.CommitAfter(setting->Save());
    // A failed commit skips the event, so listeners hear only of a password that was stored.
    if (FAILED(hr)) {
      TraceRefused(m_host, u"UpdateStoragePassword", hr);
      return;
    }
    RaiseStorageEvent(storage.Get(), kServiceStorageEventPasswordChange);
  } catch (...) {
    TraceException(m_host, u"UpdateStoragePassword");
  }
}

void AccountLoginController::UpdateCachedPassword(const std::u16string& account, const std::u16string& password) {
  try {
    ComPtr<IServiceStorageManager> manager = Manager(FALSE);
    ComPtr<IServiceStorage> storage = m_pLockWait->AccountStorage(manager.Get(), account);
    if (!storage) return;
    // A read lock is enough, since the code is only derived, not written.
    CWaitedLockGuard lock(m_pLockWait.get(), storage.Get(), StorageLockMode::kRead);
    if (!lock.Locked()) return;
    // The first call, given no buffer, returns the length; the buffer gets one more character for
    // the terminator, and the text is cut to what the second call returned (length 8 gives 9
    // characters, then 8).
    const LONG length = storage->GetAccessCode(password.c_str(), nullptr, 0);
    if (length < 1) return;
    std::u16string code(static_cast<size_t>(length) + 1, u'\0');
    const LONG got = storage->GetAccessCode(password.c_str(), code.data(), static_cast<DWORD>(code.size()));
    if (got < 1) return;
    code.resize(static_cast<size_t>(got));
    WriteCachedPassword(account, code);
  } catch (...) {
    TraceException(m_host, u"UpdateCachedPassword");
  }
}

BOOL AccountLoginController::IsPasswordCachedFor(const std::u16string& account) {
  // An account that is not one key name reads as not cached.
  if (!IsKeyName(account)) return 0;
  return m_profile.GetInt(AccountSection(account), kIsPasswordCached, 0) != 0;
}

BOOL AccountLoginController::ReadCachedPassword(const std::u16string& account, std::u16string* text) {
  text->clear();
  if (!IsKeyName(account)) return 0;
  *text = m_profile.GetString(AccountSection(account), kPasswordCached, u"");
  // An empty stored text counts as no code.
  return text->empty() ? 0 : 1;
}

void AccountLoginController::WriteCachedPassword(const std::u16string& account, const std::u16string& text) {
  if (!IsKeyName(account)) return;
  // Clearing writes 0 and an empty text, so IsPasswordCachedFor and ReadCachedPassword both find
  // no code.
  m_profile.WriteInt(AccountSection(account), kIsPasswordCached, text.empty() ? 0 : 1);
  m_profile.WriteString(AccountSection(account), kPasswordCached, text);
}

void AccountLoginController::ClearCachedPassword(const std::u16string& account) { WriteCachedPassword(account, u""); }
