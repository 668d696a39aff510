/*
 * Runs the login dialog's logic without widgets. Open starts the service storage, lists the stored
 * accounts, preselects the last user and loads that account's cached access code from the profile.
 * OnOK either authorizes an unchanged cached code against the account storage or posts the
 * authenticate form; when the web service gives no answer, it falls back to the stored password. A
 * reply asking for a new computer goes through the add-computer dialog and form. A first login
 * creates the account storage from the reply. Profile values live in the per-account section
 * "Login\<account>".
 */
#include "main_program/startup/login_controller.h"

#include <memory>
#include <new>

#include "common/account/account_forms.h"
#include "common/account/account_storage.h"
#include "common/account/account_strings.h"
#include "common/events/event.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/net/mac_addresses.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/trace/trace.h"
#include "main_program/startup/app_startup.h"
#include "main_program/startup/main_strings.h"
#include "main_program/startup/storage_access.h"

namespace {

using platform::ComPtr;

constexpr WCHAR kLastUser[] = u"LastUser";
constexpr WCHAR kIsPasswordCached[] = u"IsPasswordCached";
constexpr WCHAR kPasswordCached[] = u"PasswordCached";
constexpr WCHAR kPasswordChangeEvent[] = u"ServiceStorageEventPasswordChange";

// Account setting identifiers used on the locked account's store.
enum : DWORD {
  SETTING_PASSWORD = 0x10002,
  SETTING_LOGIN_DISABLE = 0x10011,
  SETTING_LOGIN_ACCESSCODE = 0x10012,
};

// The account "ann" gives the section "Login\ann".
std::u16string AccountSection(const std::u16string& account) { return std::u16string(kLoginSection) + u"\\" + account; }

// The manager, creating the database when the process holds none.
ComPtr<IServiceStorageManager> ManagerCreating() {
  ComPtr<IServiceStorageManager> manager;
  // TRUE lets the call create the database; ManagerExisting passes FALSE and only finds one.
  if (FAILED(GetStorageManager(manager.Put(), TRUE))) return nullptr;
  return manager;
}

ComPtr<IServiceStorageManager> ManagerExisting() {
  ComPtr<IServiceStorageManager> manager;
  if (FAILED(GetStorageManager(manager.Put(), FALSE))) return nullptr;
  return manager;
}

std::u16string ReplyText(CVantyxHttpResult* reply, DWORD id, bool* present) {
  OutText text;
  // Only clears *present and never sets it, so a caller that starts it at true learns whether any
  // of several reads failed.
  if (FAILED(reply->GetString(id, nullptr, &text.pszText, &text.cchText))) {
    *present = false;
    return {};
  }
  return text.Str();
}

// Posts a form; the parsed reply, or null when there was no reply.
ComPtr<CVantyxHttpResult> Post(ACCOUNT_FORM form, const std::vector<std::u16string>& values, bool* unreadable) {
  *unreadable = false;
  // The pointers point into `values`, which outlives the post.
  std::vector<const WCHAR*> pointers;
  for (const auto& v : values) pointers.push_back(v.c_str());
  auto stream = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return nullptr;
  // A failed post or an empty answer counts as no answer and leaves *unreadable false.
  if (FAILED(PostAccountForm(form, pointers.data(), static_cast<DWORD>(pointers.size()), stream.Get())) ||
      stream->GetLength() == 0)
    return nullptr;
  auto reply = ComPtr<CVantyxHttpResult>::Attach(new (std::nothrow) CVantyxHttpResult);
  if (!reply || FAILED(ParseHttpReply(stream.Get(), reply.Get()))) {
    *unreadable = true;
    return nullptr;
  }
  return reply;
}

}  // namespace

LoginController::LoginController(platform::ui::IProfile& profile, IMessagePrompt& prompt, UINT& autoLogin,
                                 AddComputerDialog addComputer)
    : m_profile(profile), m_prompt(prompt), m_autoLogin(autoLogin), m_addComputer(std::move(addComputer)) {}

LoginController::~LoginController() {
  // The same rule as AppStartup::AppLogin: uninitialize unless the initialize result was 1.
  if (m_startResult != 1) CallServiceStorageUninitialize();
}

bool LoginController::Open() {
  WCHAR* folder = nullptr;
  if (GetAppDataFolder(&folder)) {
    const std::unique_ptr<WCHAR[]> owned(folder);
    // Initializes only while the result is still 1, so later Open calls after another result do
    // not initialize again.
    if (m_startResult == 1) m_startResult = CallServiceStorageInitialize(folder);
  }
  FillAccountList();
  LoadCachedPassword();
  m_autoLoginCheck = m_autoLogin != 0;
  // True when at least one account is listed.
  return !m_accounts.empty();
}

void LoginController::FillAccountList() {
  ComPtr<IServiceStorageManager> manager;
  // On failure the list and selection are left as they were, because clear comes after this check.
  if (CallServiciceStorageGetManager(manager.Put()) != 0 || !manager) return;
  m_accounts.clear();
  m_selected = -1;
  const DWORD count = manager->GetStorageCount();
  for (DWORD i = 0; i < count; ++i) {
    OutText name;
    // Listing stops at the first name that cannot be read and keeps the names before it.
    if (FAILED(manager->GetStorageName(i, &name.pszText, &name.cchText))) break;
    m_accounts.push_back(name.Str());
  }
  if (m_accounts.empty()) return;
  const std::u16string last = m_profile.GetString(kLoginSection, kLastUser, u"");
  m_selected = 0;
  int prefix = -1;
  for (size_t i = 0; i < m_accounts.size(); ++i) {
    // An exact match wins; otherwise the first entry that begins with the last user is chosen;
    // otherwise entry 0. For {"ann2","ann"} with last user "ann": entry 0 matches as a prefix,
    // then entry 1 matches exactly, so 1 is selected. An empty last user matches entry 0 as a
    // prefix.
    if (m_accounts[i] == last) {  // an exact match before the first that only begins with it
      prefix = static_cast<int>(i);
      break;
    }
    if (prefix < 0 && m_accounts[i].compare(0, last.size(), last) == 0) prefix = static_cast<int>(i);
  }
  if (prefix >= 0) m_selected = prefix;
  m_account = m_accounts[m_selected];
}

void LoginController::LoadCachedPassword() {
  m_remember = IsPasswordCachedFor(m_account);
  std::u16string code;
  if (m_remember && ReadCachedPassword(m_account, &code)) {
    m_password = code;
    // m_loadedCode keeps the loaded code so OnOK can tell whether the user typed over it.
    m_loadedCode = code;
  } else {
    m_password.clear();
  }
}

LoginController::OkResult LoginController::OnOK() {
  const std::u16string account = m_account;
  if (account.empty()) {
    m_prompt.MessageBox(LoadMainString(IDS_LOGIN_INVALID), PROMPT_OK);
    return OkResult::Stay;
  }
  // The cached path applies only when remembering is on and the password field still holds the
  // nonempty loaded code.
  if (m_remember && m_password == m_loadedCode && !m_password.empty()) {
    if (CheckStorageCachedPassword(account, m_password)) {
      m_loggedIn = account;
      return OkResult::Close;
    }
    // A cached code the storage refuses is removed from the profile and the field is emptied; no
    // online login is tried here.
    ClearCachedPassword(account);
    m_password.clear();
    m_loadedCode.clear();
    return OkResult::Stay;
  }
  if (LoginOnline(m_password, account)) {
    m_loggedIn = account;
    // Only an online login records the last user, and with remember set it caches an access code
    // derived from the storage rather than the password.
    m_profile.WriteString(kLoginSection, kLastUser, account);
    if (m_remember) UpdateCachedPassword(m_password, account);
    return OkResult::Close;
  }
  // A failed login empties the password field and keeps the dialog open.
  m_password.clear();
  return OkResult::Stay;
}

void LoginController::OnAccountSelected(int index) {
  if (index < 0 || index >= static_cast<int>(m_accounts.size())) return;
  m_selected = index;
  m_account = m_accounts[index];
  LoadCachedPassword();
}

void LoginController::OnAccountEdited() {
  // Editing the account drops the remembered code only when remembering was on.
  if (!m_remember) return;
  m_password.clear();
  m_loadedCode.clear();
  m_remember = FALSE;
}

bool LoginController::OnRememberClicked() {
  // m_remember already holds the new state; ticking it on changes nothing.
  if (m_remember) return false;
  bool focus = false;
  // When the field still shows the loaded code, it is emptied and true asks the widget to focus
  // the password field.
  if (m_password == m_loadedCode) {
    m_password.clear();
    m_loadedCode.clear();
    focus = true;
  }
  // Unticking removes the account's cache from the profile whether or not the field was emptied.
  if (!m_account.empty()) ClearCachedPassword(m_account);
  return focus;
}

void LoginController::OnAutoLoginClicked() {
  if (m_remember) {
    // Auto-login can be set only with remember ticked; otherwise a message is shown, the box is
    // unticked and the program-wide value is left alone.
    m_autoLogin = m_autoLoginCheck ? 1 : 0;
    return;
  }
  m_prompt.MessageBox(LoadMainString(IDS_REMEMBER_NOT_TICKED), PROMPT_OK);
  m_autoLoginCheck = FALSE;
}

BOOL LoginController::LoginOnline(const std::u16string& password, const std::u16string& account) {
  OutText macs;
  if (FAILED(GetMacAddresses(&macs.pszText))) return 0;
  const std::u16string macList = macs.pszText ? std::u16string(macs.pszText) : std::u16string();
  // The database is created before the post so that a first login has somewhere to store the
  // account.
  if (!ManagerCreating()) return 0;
  bool unreadable = false;
  ComPtr<CVantyxHttpResult> reply = Post(ACCOUNT_FORM_AUTHENTICATE, {account, password, macList}, &unreadable);
  if (!reply) {
    if (unreadable) return 0;
    // With no answer at all, the login falls back to the password already stored for this account.
    if (CheckStoragePassword(account, password)) {
      PrepareReceiveFolder(nullptr);
      return 1;
    }
    m_prompt.MessageBox(LoadMainString(IDS_LOGIN_NO_NETWORK), PROMPT_ICON_ERROR);
    return 0;
  }
  const HttpResultType type = reply->GetResultType();
  // Success, or an add-computer request that AddComputerOnline completes, makes this the default
  // account.
  if (type == HttpResultType::Success ||
      (type == HttpResultType::AddComputer && AddComputerOnline(password, account, macList))) {
    SetDefaultLoginAccount(account.c_str());
    ComPtr<IServiceStorageManager> manager = ManagerExisting();
    ComPtr<IServiceStorage> storage;
    // Without a stored account, one is created from the reply; an existing one gets its stored
    // password updated only when it differs.
    if (!manager || FAILED(manager->GetStorage(account.c_str(), 0, storage.Put())) || !storage) {
      if (FAILED(CreateAccountFromReply(reply.Get(), account, password))) return 0;
    } else if (!CheckStoragePassword(account, password)) {
      UpdateStoragePassword(account, password);
    }
    PrepareReceiveFolder(nullptr);
    return 1;
  }
  DWORD code = 0;
  // Only an error reply with a readable code shows the server's message; any other reply type
  // fails silently.
  if (type == HttpResultType::Error && SUCCEEDED(reply->GetErrorCode(&code)))
    ShowServerResultMessage(&m_prompt, code, LoadAccountString(IDS_LOGIN_FAILED));
  return 0;
}

BOOL LoginController::AddComputerOnline(const std::u16string& password, const std::u16string& account,
                                        const std::u16string& macs) {
  std::u16string computerName, accessPassword;
  if (!m_addComputer || !m_addComputer(&computerName, &accessPassword)) return 0;
  // Kept in the member because CreateAccountFromReply stores it with the new account.
  m_accessPassword = accessPassword;
  if (!ManagerCreating()) return 0;
  // The first address up to the first comma: "A,B,C" gives "A", and a list without a comma is
  // taken whole.
  const std::u16string firstMac = macs.substr(0, macs.find(u','));
  bool unreadable = false;
  ComPtr<CVantyxHttpResult> reply =
      Post(ACCOUNT_FORM_ADD_PC, {account, password, firstMac, computerName}, &unreadable);
  if (!reply) return 0;
  const HttpResultType type = reply->GetResultType();
  if (type == HttpResultType::Success) {
    SetDefaultLoginAccount(account.c_str());
    ComPtr<IServiceStorageManager> manager = ManagerExisting();
    LockedAccount locked;
    // An existing account is opened for writing and gets the login-disable flag and the access
    // code; otherwise the account is created from the reply.
    if (manager && locked.Open(manager.Get(), account, kStorageWriteLock)) {
      locked.Setting()->SetUInt(SETTING_LOGIN_DISABLE, nullptr, 1);
      locked.Setting()->SetString(SETTING_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
      locked.Setting()->Save();
      locked.Unlock();
      return 1;
    }
    return SUCCEEDED(CreateAccountFromReply(reply.Get(), account, password)) ? 1 : 0;
  }
  DWORD code = 0;
  if (type == HttpResultType::Error && SUCCEEDED(reply->GetErrorCode(&code)))
    ShowServerResultMessage(&m_prompt, code, LoadAccountString(IDS_ADD_PC_FAILED));
  return 0;
}

HRESULT LoginController::CreateAccountFromReply(CVantyxHttpResult* reply, const std::u16string& account,
                                                const std::u16string& password) {
  if (!reply) return E_INVALIDARG;
  bool present = true;
  const std::u16string computer = ReplyText(reply, HTTP_RESULT_COMPUTER_NAME, &present);
  const std::u16string member = ReplyText(reply, HTTP_RESULT_MEMBER_NAME, &present);
  const std::u16string sn = ReplyText(reply, HTTP_RESULT_SN, &present);
  const std::u16string macs = ReplyText(reply, HTTP_RESULT_MACS, &present);
  // All four reply fields must be present, or nothing is created.
  if (!present) return E_FAIL;
  WCHAR* folder = nullptr;
  HRESULT hr = PrepareReceiveFolder(&folder);
  if (FAILED(hr)) return hr;
  // The folder text is owned only after the success check, since a failed call leaves it unset.
  const std::unique_ptr<WCHAR[]> owned(folder);
  return ServiceStorageCreateStorage(account.c_str(), password.c_str(), macs.c_str(), member.c_str(),
                                     computer.c_str(), sn.c_str(), folder, m_accessPassword.c_str());
}

BOOL LoginController::CheckStorageCachedPassword(const std::u16string& account, const std::u16string& code) {
  BOOL accepted = 0;
  LockedAccount locked;
  try {
    ComPtr<IServiceStorageManager> manager = ManagerCreating();
    // This uses ManagerCreating, while the other storage checks only find an existing database.
    if (!manager || !locked.Open(manager.Get(), account, kStorageReadLock)) return 0;
    accepted = locked.Storage()->Authorize(code.c_str());
    locked.Unlock();
    // The receive folder is prepared after the lock is released.
    if (accepted) PrepareReceiveFolder(nullptr);
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CLoginDialog::CheckStorageCachedPassword exception\r\n");
  }
  // After an exception, this returns the value `accepted` held at that moment.
  return accepted;
}

BOOL LoginController::CheckStoragePassword(const std::u16string& account, const std::u16string& password) {
  try {
    ComPtr<IServiceStorageManager> manager = ManagerExisting();
    LockedAccount locked;
    if (!manager || !locked.Open(manager.Get(), account, kStorageReadLock)) return 0;
    auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
    if (!local || FAILED(local->Attach(locked.Setting()))) return 0;
    OutText stored;
    if (FAILED(local->GetString(SETTING_PASSWORD, nullptr, &stored.pszText, &stored.cchText))) return 0;
    // The password is compared with the stored one exactly.
    return stored.Str() == password ? 1 : 0;
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CLoginDialog::CheckStoragePassword exception\r\n");
    return 0;
  }
}

HRESULT LoginController::UpdateStoragePassword(const std::u16string& account, const std::u16string& password) {
  try {
    ComPtr<IServiceStorageManager> manager = ManagerExisting();
    LockedAccount locked;
    if (!manager || !locked.Open(manager.Get(), account, kStorageWriteLock)) return 0;
    auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
    if (!local || FAILED(local->Attach(locked.Setting()))) return 0;
    local->SetString(SETTING_PASSWORD, nullptr, password.c_str());
    // The password is set through the local store attached to the locked setting and then saved on
    // the setting itself.
    locked.Setting()->Save();
    // Raised under the lock, before Unlock writes the file.
    auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
    if (event && SUCCEEDED(event->Initialize(nullptr, kPasswordChangeEvent))) locked.Storage()->Dispatch(event.Get());
    locked.Unlock();
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CLoginDialog::UpdateStoragePassword exception\r\n");
  }
  return 0;
}

void LoginController::UpdateCachedPassword(const std::u16string& password, const std::u16string& account) {
  try {
    ComPtr<IServiceStorageManager> manager = ManagerExisting();
    LockedAccount locked;
    if (!manager || !locked.Open(manager.Get(), account, kStorageReadLock)) return;
    // The first call, with no buffer, returns the code's length. The buffer gets one extra place,
    // for a terminator. A length of 32 gives a buffer of 33, and the string is cut back to the 32
    // characters the second call reports.
    const LONG length = locked.Storage()->GetAccessCode(password.c_str(), nullptr, 0);
    if (length < 1) return;
    std::u16string code(static_cast<size_t>(length) + 1, u'\0');
    const LONG got = locked.Storage()->GetAccessCode(password.c_str(), code.data(), static_cast<DWORD>(code.size()));
    if (got < 1) return;
    code.resize(static_cast<size_t>(got));
    // Only the profile is written, so the read lock is enough.
    WriteCachedPassword(account, code);
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CLoginDialog::UpdateCachedPassword exception\r\n");
  }
}

BOOL LoginController::IsPasswordCachedFor(const std::u16string& account) {
  return m_profile.GetInt(AccountSection(account), kIsPasswordCached, 0) != 0;
}

BOOL LoginController::ReadCachedPassword(const std::u16string& account, std::u16string* text) {
  *text = m_profile.GetString(AccountSection(account), kPasswordCached, u"");
  // An empty stored value counts as no cached code.
  return text->empty() ? 0 : 1;
}

void LoginController::WriteCachedPassword(const std::u16string& account, const std::u16string& text) {
  // The flag follows the text: 1 when the text is nonempty, 0 when it is empty, which is how
  // ClearCachedPassword removes the cache.
  m_profile.WriteInt(AccountSection(account), kIsPasswordCached, text.empty() ? 0 : 1);
  m_profile.WriteString(AccountSection(account), kPasswordCached, text);
}

void LoginController::ClearCachedPassword(const std::u16string& account) { WriteCachedPassword(account, u""); }
