/*
 * Claims LOGIN and LOGOUT and writes their protocol documents into the send buffer when the
 * session calls SendCommand. InitHandler, which Create runs, caches the account's email, password
 * and MAC list from the account settings. It also registers PasswordChangeHandler on the account
 * storage, and that handler rereads the password. m_cs guards the cached strings, because the
 * callback rewrites the password while documents may be being written. StopFollowingPassword
 * removes the registration; it runs at the start of each InitHandler and in the destructor.
 */
#include "service_provider/commands/service_command_login.h"

#include <mutex>
#include <new>

#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"
#include "service_provider/base/service_strings.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;


// Protocol properties.
constexpr DWORD kParamEmail = 0x10022;
constexpr DWORD kParamPassword = 0x10023;
constexpr DWORD kParamMacs = 0x10024;

// On failure text is left as it was; on success it holds the setting's text.
HRESULT ReadSetting(ISmartStore* setting, DWORD id, std::u16string* text) {
  OutText value;
  const HRESULT hr = setting->GetString(id, nullptr, &value.pszText, &value.cchText);
  if (FAILED(hr)) return hr;
  *text = value.Str();
  return S_OK;
}

}  // namespace

// The order and size match the count of 2 returned by GetCommandNames.
const WCHAR* const CServiceCommandLogin::s_pszCommandNames[2] = {u"LOGIN", u"LOGOUT"};

IServiceCommandHandler* CServiceCommandLogin::Create(IServicesProvider* owner) {
  if (!owner) return nullptr;
  CServiceCommandLogin* handler = new (std::nothrow) CServiceCommandLogin(owner);
  // The handler is returned whatever InitHandler reports; if a read failed, its strings stay empty
  // or partly filled.
  if (handler) handler->InitHandler();
  return handler;
}

CServiceCommandLogin::~CServiceCommandLogin() { StopFollowingPassword(); }

DWORD CServiceCommandLogin::GetHandlerType() { return ServiceCommandType("SCLO"); }

DWORD CServiceCommandLogin::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 2;
}

void CServiceCommandLogin::StopFollowingPassword() {
  // Once RemoveEventHandler returns, the callback is not running and will not run.
  if (m_pEventStorage) m_pEventStorage->RemoveEventHandler(kServiceStorageEventPasswordChange, PasswordChangeHandler);
  // Clearing the pointer makes a second call do nothing, so the destructor and InitHandler can
  // both call it.
  m_pEventStorage = nullptr;
}

HRESULT CServiceCommandLogin::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  // Dropping the old registration first keeps a repeated InitHandler from registering twice.
  StopFollowingPassword();
  {
    std::lock_guard<platform::CriticalSection> lock(m_cs);
    // Cleared so that settings which fail to read stay empty instead of keeping old values.
    m_strEmail.clear();
    m_strPassword.clear();
    m_strMacs.clear();
  }
  ComPtr<IServiceStorage> storage;
  const HRESULT hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  try {
    return ::WithAccountSetting(storage.Get(), StorageLockMode::kRead, [&](ISmartStore* setting) {
      std::u16string email, password, macs;
      HRESULT read = ReadSetting(setting, SETTING_ACCOUNT_EMAIL, &email);
      if (SUCCEEDED(read)) read = ReadSetting(setting, SETTING_ACCOUNT_PASSWORD, &password);
      if (SUCCEEDED(read)) read = ReadSetting(setting, SETTING_ACCOUNT_COMPUTER_MAC, &macs);
      {
        // Whatever was read is stored even when a later read failed; the settings after the
        // failure stay empty.
        std::lock_guard<platform::CriticalSection> lock(m_cs);
        m_strEmail = std::move(email);
        m_strPassword = std::move(password);
        m_strMacs = std::move(macs);
      }
      if (FAILED(read)) return read;
      // The handler is registered only when all three reads succeeded, with this as its context.
      const HRESULT added = storage->AddEventHandler(kServiceStorageEventPasswordChange, PasswordChangeHandler, this);
      // m_pEventStorage is set only on success, so StopFollowingPassword removes only a
      // registration that exists.
      if (SUCCEEDED(added)) m_pEventStorage = storage;
      return added;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandLogin::InitHandler exception");
    return E_FAIL;
  }
}

HRESULT CServiceCommandLogin::SendCommand(const WCHAR* name, DWORD* action, CStreamBuffer* sendBuffer) {
  if (!name || !sendBuffer) return E_INVALIDARG;
  HRESULT hr;
  // Names are matched case-insensitively. Any other name gives E_FAIL and leaves action untouched.
  if (platform::WStrICmp(name, u"LOGIN") == 0) {
    hr = SendLogin(sendBuffer);
  } else if (platform::WStrICmp(name, u"LOGOUT") == 0) {
    hr = SendLogout(sendBuffer);
  } else {
    return E_FAIL;
  }
  if (SUCCEEDED(hr) && action) *action = SERVICE_ACTION_SEND;
  return hr;
}

HRESULT CServiceCommandLogin::WriteDocument(UINT templateId, const WCHAR* name, const std::u16string* password,
                                            CStreamBuffer* sendBuffer) {
  ComPtr<IServiceProtocol> document;
  HRESULT hr = CreateProtocol(document.Put(), templateId);
  if (FAILED(hr)) return hr;
  hr = StampCommand(document.Get(), name);
  if (FAILED(hr)) return hr;
  std::u16string email, macs;
  {
    std::lock_guard<platform::CriticalSection> lock(m_cs);
    // The strings are copied under the lock, so the lock is not held while the document is built.
    email = m_strEmail;
    macs = m_strMacs;
  }
  hr = document->SetStringAt(kParamEmail, nullptr, name, email.c_str());
  // Only LOGIN passes a password. Each property is set on the element called name, in turn,
  // stopping at the first failure.
  if (SUCCEEDED(hr) && password) hr = document->SetStringAt(kParamPassword, nullptr, name, password->c_str());
  if (SUCCEEDED(hr)) hr = document->SetStringAt(kParamMacs, nullptr, name, macs.c_str());
  if (SUCCEEDED(hr)) hr = document->SaveToStream(sendBuffer);
  return hr;
}

HRESULT CServiceCommandLogin::SendLogin(CStreamBuffer* sendBuffer) {
  std::u16string password, email, macs;
  {
    std::lock_guard<platform::CriticalSection> lock(m_cs);
    // Email and macs are copied here only for the trace line below.
    password = m_strPassword;
    email = m_strEmail;
    macs = m_strMacs;
  }
  const HRESULT hr = WriteDocument(IDS_PROTOCOL_LOGIN, u"LOGIN", &password, sendBuffer);
  // The document itself is never traced: it carries the password.
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandLogin::SendLogin email = %s hr = %d, macs = %s", email,
              hr, macs);
  return hr;
}

HRESULT CServiceCommandLogin::SendLogout(CStreamBuffer* sendBuffer) {
  // The template names its command LOGIN; setting the name renames that element.
  return WriteDocument(IDS_PROTOCOL_LOGOUT, u"LOGOUT", nullptr, sendBuffer);
}

HRESULT CServiceCommandLogin::PasswordChangeHandler(void* context, IEvent* event) {
  auto* handler = static_cast<CServiceCommandLogin*>(context);
  if (!handler || !event) return 0;
  const WCHAR* name = event->GetName();
  // Only the password-change event is acted on, and its name is compared case-sensitively. The
  // callback returns 0 whatever the reload gives.
  if (!name || platform::WStrCmp(name, kServiceStorageEventPasswordChange) != 0) return 0;
  handler->ReloadPassword();
  return 0;
}

HRESULT CServiceCommandLogin::ReloadPassword() {
  if (!GetOwner()) return E_UNEXPECTED;
  // Reads under StorageLockMode::kReload. Only a successful read replaces the cached password, so
  // a failed one keeps the old value.
  return WithAccountSetting(StorageLockMode::kReload, [this](ISmartStore* setting) {
    std::u16string password;
    const HRESULT hr = ReadSetting(setting, SETTING_ACCOUNT_PASSWORD, &password);
    if (SUCCEEDED(hr)) {
      std::lock_guard<platform::CriticalSection> lock(m_cs);
      m_strPassword = std::move(password);
    }
    return hr;
  });
}
