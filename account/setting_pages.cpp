/*
 * Loads and saves the security and advanced pages of the settings sheet against the account's
 * setting document, and runs the sheet's OK. Each read or write happens inside a
 * CAccountSettingLock scope, and write results pass through the lock's CommitAfter. Web posts are
 * made with no write lock held, and the credentials gathered for them are wiped on every exit.
 */
#include "account/setting_pages.h"

#include "account/secret_text.h"
#include "account/account_settings.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"

using namespace settings;

namespace {

constexpr WCHAR kWrongFolder[] = u"请输入正确目录";
constexpr WCHAR kSecuritySerial[] = u"000000";

// Used on every exit once values were read, because the gathered values include the account's
// password.
void WipeAll(std::vector<std::u16string>& values) {
  for (std::u16string& v : values) WipeText(v);
}

}  // namespace

// Security page.

bool SecuritySettings::Load() {
  // With no document there is nothing to read, and this counts as loaded, with the members left at
  // their defaults.
  if (!m_document) return true;
  {
    auto bound = platform::ComPtr<IServiceStorage>::Attach(m_document->GetStorage());
    // The storage pointer is held only for this check. When the document has no storage yet,
    // BindAccount is tried, and if that fails Load reports false.
    if (!bound && !m_document->BindAccount()) return false;
  }
  CAccountSettingLock lock(*m_document, StorageLockMode::kRead);
  const auto setting = lock.Setting();
  if (!setting) return true;
  auto displayName = ReadText(setting.Get(), SETTING_ACCOUNT_USER_NAME);
  auto computerName = ReadText(setting.Get(), SETTING_ACCOUNT_COMPUTER_NAME);
  // Both names must be present. Otherwise the page keeps its current values, reads neither the
  // access code nor auto-login, and still reports true.
  if (!displayName || !computerName) return true;
  m_displayName = std::move(*displayName);
  m_computerName = std::move(*computerName);
  m_accessPassword = ReadText(setting.Get(), SETTING_ACCOUNT_LOGIN_ACCESSCODE).value_or(u"");
  UINT autoLogin = 0;
  // Auto-login changes only when the value exists and reads; otherwise the member keeps its value.
  if (setting->HasValue(SETTING_ACCOUNT_LOGIN_AUTO, nullptr) &&
      SUCCEEDED(setting->GetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, &autoLogin)))
    m_autoLogin = autoLogin != 0;
  return true;
}

HRESULT SecuritySettings::SetAccountInfo() {
  // When unchanged, this returns 1, a success HRESULT, and nothing is posted or shown.
  if (!m_changed) return 1;
  if (!m_document) return E_FAIL;
  std::u16string email, password;
  HRESULT hr = E_FAIL;
  try {
    // The MAC list is read only when the credentials were found. Without it nothing is posted and
    // hr stays E_FAIL, which leads to the failure message below.
    const std::optional<std::u16string> macs =
        ReadCredentials(*m_document, &email, &password) ? ReadMacList() : std::nullopt;
    if (macs) {
      auto reply = PostForm(ACCOUNT_FORM_ACCOUNT_SETTING,
                            {email, password, m_displayName, m_computerName, *macs, kSecuritySerial});
      // Only a success reply stores anything; any other reply leaves hr at E_FAIL.
      if (ReplyType(reply.Get()) == HttpResultType::Success) {
        CAccountSettingLock lock(*m_document, StorageLockMode::kWrite);
        const auto setting = lock.Setting();
        if (setting) {
          hr = setting->SetString(SETTING_ACCOUNT_USER_NAME, nullptr, m_displayName.c_str());
          // Each write runs only if the one before it succeeded, so hr carries the first failure
          // into CommitAfter.
          if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_ACCOUNT_COMPUTER_NAME, nullptr, m_computerName.c_str());
          if (SUCCEEDED(hr))
            hr = setting->SetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
          if (SUCCEEDED(hr)) hr = setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, m_autoLogin ? 1 : 0);
        }
        hr = lock.CommitAfter(hr);
        if (SUCCEEDED(hr)) {
          m_host.OnComputerNameStored(m_computerName);
          hr = S_OK;
        }
      }
    }
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingSecurityDialog::SetAccountInfo exception\r\n");
    hr = E_FAIL;
  }
  // Wiped on every path, including after an exception, since they hold the account's login
  // password.
  WipeText(email);
  WipeText(password);
  // A failed request closes the sheet like a refusal would: say that nothing was kept.
  if (FAILED(hr)) m_host.ShowMessage(AccountString(m_host, IDS_OPERATION_FAILED), ACCOUNT_PROMPT_ERROR);
  return hr;
}

// Advanced page.

void AdvancedSettings::Load() {
  if (!m_document) return;
  try {
    CAccountSettingLock lock(*m_document, StorageLockMode::kRead);
    const auto setting = lock.Setting();
    if (!setting) return;
    // Each as far as it is there: an account without a box serial still shows where it
    // receives.
    if (auto folder = ReadText(setting.Get(), SETTING_SHARED_DOWNLOAD_PATH)) m_downloadFolder = std::move(*folder);
    if (auto serial = ReadText(setting.Get(), SETTING_ACCOUNT_VNQ_ID)) m_serial = std::move(*serial);
    // An account without a download folder receives into the shared LAN receive folder
    // (the file transfer program stores it at the account's login): that is shown.
    if (m_downloadFolder.empty()) m_downloadFolder = platform::Utf8ToUtf16(SharedReceiveFolderPath());
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingMobileDialog::OnInitDialog exception\r\n");
  }
}

HRESULT AdvancedSettings::SetAdvancedSettingInfo() {
  if (!m_changed || !m_document) return E_FAIL;
  std::vector<std::u16string> values;
  try {
    // For example, "ab12cd" becomes "AB12CD" and is stored. A 5-character serial is not stored,
    // yet the post below still goes out with whatever serial is already stored.
    const std::u16string serial = UpperAscii(m_serial);
    if (serial.size() == 6 || serial.empty()) {
      CAccountSettingLock lock(*m_document, StorageLockMode::kWrite);
      const auto setting = lock.Setting();
      if (!setting) return E_FAIL;
      HRESULT hr = setting->SetString(SETTING_ACCOUNT_VNQ_ID, nullptr, serial.c_str());
      // A failed store or commit returns before anything is read or posted.
      if (FAILED(hr = lock.CommitAfter(hr))) return hr;
    }
    // Read under the lock, posted without it: other programs need the account for as
    // long as the post may take.
    {
      CAccountSettingLock lock(*m_document, StorageLockMode::kRead);
      const auto setting = lock.Setting();
      if (!setting) return E_FAIL;
      for (DWORD id : {SETTING_ACCOUNT_EMAIL, SETTING_ACCOUNT_PASSWORD, SETTING_ACCOUNT_USER_NAME,
                       SETTING_ACCOUNT_COMPUTER_NAME, SETTING_ACCOUNT_COMPUTER_MAC, SETTING_ACCOUNT_VNQ_ID}) {
        std::optional<std::u16string> value = ReadText(setting.Get(), id);
        // All six values must be present. A missing one wipes what was gathered and posts nothing.
        if (!value) {
          WipeAll(values);
          return E_FAIL;
        }
        values.push_back(std::move(*value));
      }
    }
    PostForm(ACCOUNT_FORM_SERIAL_SETTING, values);  // the answer changes nothing
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingMobileDialog::SetAdvancedSettingInfo exception\r\n");
    WipeAll(values);
    return E_FAIL;
  }
  WipeAll(values);
  return S_OK;
}

HRESULT AdvancedSettings::SaveDownloadPath() {
  if (!m_document) return S_OK;
  std::optional<std::u16string> folder;
  if (!m_downloadFolder.empty()) {
    // Empty text skips this check and stores no path, but the lock is still committed and the
    // event still raised.
    folder = ExistingFolder(m_downloadFolder);
    if (!folder) {
      m_host.ShowMessage(kWrongFolder, ACCOUNT_PROMPT_ERROR);
      return E_FAIL;
    }
  }
  {
    CAccountSettingLock lock(*m_document, StorageLockMode::kWrite);
    const auto setting = lock.Setting();
    if (!setting) return E_FAIL;
    const HRESULT hr = lock.CommitAfter(folder ? setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, folder->c_str()) : S_OK);
    if (FAILED(hr)) return hr;
    if (folder) m_host.OnReceiveFolderStored(*folder);
  }
  // Raised once the write is on disk, so a listener that reloads sees it.
  return RaiseAccountEvent(*m_document, kServiceStorageEventDownloadPath);
}

bool SettingSheetModel::OnOK() {
  // The first three results are ignored. Only the download-path save decides whether the sheet
  // closes.
  m_security.SetAccountInfo();
  m_paths.SavePublicPaths();
  m_advanced.SetAdvancedSettingInfo();
  return SUCCEEDED(m_advanced.SaveDownloadPath());
}
