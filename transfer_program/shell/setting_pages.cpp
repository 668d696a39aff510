/*
 * Loads and saves the three pages of the settings sheet against the account storage reached
 * through the document. Each page reads under a read lock in Load, has its public members edited
 * and its m_changed raised, then writes under a write lock in its save, which returns 1 without
 * touching anything when unchanged. Web posts, message boxes and events happen only after the
 * scoped LockedSetting objects have released their locks. FerrimontSettingSheet::OnOK calls the
 * saves in a fixed order, and only the download-path save decides whether the sheet closes.
 */
#include "transfer_program/shell/setting_pages.h"

#include <algorithm>

#include "common/account/account_settings.h"
#include "platform/res/string_table.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"

using namespace settings;

namespace {

constexpr WCHAR kSharePathEvent[] = u"ServiceStorageEventSharePathUpdate";
constexpr WCHAR kDownloadPathEvent[] = u"ServiceStorageEventDownloadPath";
constexpr WCHAR kWrongFolder[] = u"请输入正确目录";
// Sent as the serial field of every account-setting post from the security page, whatever the
// advanced page holds.
constexpr WCHAR kSecuritySerial[] = u"000000";

// The root of the file system, which "全路径开放" already covers.
bool IsDriveRoot(const std::u16string& path) { return path == u"/"; }

}  // namespace

std::u16string LoadSettingString(UINT id) { return platform::LoadResourceString("parcelwing", id); }

// Security page.

bool FerrimontSecuritySettings::Load() {
  if (!m_document) return true;
  {
    // Attach takes over the reference GetStorage returns, so it is released when this block ends;
    // only its presence is tested.
    auto bound = platform::ComPtr<IServiceStorage>::Attach(m_document->GetStorage());
    if (!bound) {
      m_document->OpenStorageManager();
      if (!m_document->FindDefaultStorage()) return false;
    }
  }
  LockedSetting locked(*m_document, STORAGE_LOCK_READ);
  // A lock that cannot be taken still counts as loaded: the members keep their current values.
  if (!locked.Ok()) return true;
  CLocalSmartStore* setting = locked.Setting();
  auto displayName = ReadText(setting, SETTING_USER_NAME);
  auto computerName = ReadText(setting, SETTING_COMPUTER_NAME);
  if (!displayName || !computerName) return true;
  m_displayName = std::move(*displayName);
  m_computerName = std::move(*computerName);
  // A missing access password becomes empty rather than keeping the member's earlier value.
  m_accessPassword = ReadText(setting, SETTING_LOGIN_ACCESSCODE).value_or(u"");
  UINT autoLogin = 0;
  if (setting->HasValue(SETTING_LOGIN_AUTO, nullptr) && SUCCEEDED(setting->GetUInt(SETTING_LOGIN_AUTO, nullptr, &autoLogin)))
    m_autoLogin = autoLogin != 0;
  return true;
}

HRESULT FerrimontSecuritySettings::SetAccountInfo() {
  if (!m_changed) return 1;
  if (!m_document) return E_FAIL;
  std::u16string email, password;
  // The MAC list is read only when the credentials were; either failing leaves macs empty, so no
  // post is made and hr stays E_FAIL.
  const std::optional<std::u16string> macs =
      ReadCredentials(*m_document, &email, &password) ? ReadMacList() : std::nullopt;
  HRESULT hr = E_FAIL;
  if (macs) {
    auto reply = PostForm(ACCOUNT_FORM_ACCOUNT_SETTING,
                          {email, password, m_displayName, m_computerName, *macs, kSecuritySerial});
    if (ReplyType(reply.Get()) == HttpResultType::Success) {
      LockedSetting locked(*m_document, STORAGE_LOCK_WRITE);
      if (locked.Ok()) {
        CLocalSmartStore* setting = locked.Setting();
        hr = setting->SetString(SETTING_USER_NAME, nullptr, m_displayName.c_str());
        if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_COMPUTER_NAME, nullptr, m_computerName.c_str());
        if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
        if (SUCCEEDED(hr)) hr = setting->SetUInt(SETTING_LOGIN_AUTO, nullptr, m_autoLogin ? 1 : 0);
        // The program's display name changes only after all four values were written, so a partial
        // write leaves it as it was.
        if (SUCCEEDED(hr)) m_state.SetComputerDisplayName(m_computerName);
      }
      // Folds any positive success code from the last write into S_OK.
      if (SUCCEEDED(hr)) hr = S_OK;
    }
  }
  // The credentials are wiped on every path, posted or not.
  WipeText(email);
  WipeText(password);
  // A failed request closes the sheet like a refusal would: say that nothing was kept.
  if (FAILED(hr)) m_prompt.ShowMessage(LoadSettingString(IDS_SETTING_FAILED), ACCOUNT_PROMPT_ERROR);
  return hr;
}

// Browse page.

void FerrimontPublicPathSettings::Load() {
  if (!m_document) return;
  {
    LockedSetting locked(*m_document, STORAGE_LOCK_READ);
    if (!locked.Ok()) return;
    UINT flags = 0;
    if (FAILED(locked.Setting()->GetUInt(SETTING_SHARED_FLAGS, nullptr, &flags))) return;
    // Bit 0 of the shared flags is the open-all switch; the other bits are not read.
    m_openAll = (flags & 1) != 0;
    m_chooseFolders = true;
    WCHAR** paths = nullptr;
    DWORD count = 0;
    if (SUCCEEDED(m_document->GetSharedFolders(&paths, &count)) && paths) {
      for (DWORD i = 0; i < count; ++i) {
        if (paths[i]) m_folders.emplace_back(paths[i]);
        // Each path and then the array are freed with delete[], null entries included.
        delete[] paths[i];
      }
      delete[] paths;
    }
  }
  // Runs after the lock's scope ends and marks the page changed, so a page that loaded is saved
  // again on OK.
  OnOpenAllPaths();
}

bool FerrimontPublicPathSettings::OnAddPath(const std::optional<std::u16string>& selected) {
  const std::optional<std::u16string> folder = selected ? ExistingFolder(*selected) : std::nullopt;
  if (!folder) {
    m_prompt.ShowMessage(LoadSettingString(IDS_SETTING_NO_FOLDER), ACCOUNT_PROMPT_ERROR);
    return false;
  }
  // Compared after canonicalising, so two spellings of one folder add it only once.
  if (std::find(m_folders.begin(), m_folders.end(), *folder) != m_folders.end()) return false;
  m_folders.push_back(*folder);
  m_changed = true;
  return true;
}

bool FerrimontPublicPathSettings::OnRemovePath(int index) {
  if (index < 0 || size_t(index) >= m_folders.size()) return false;
  m_folders.erase(m_folders.begin() + index);
  m_changed = true;
  return true;
}

HRESULT FerrimontPublicPathSettings::SavePublicPaths() {
  if (!m_changed) return 1;
  if (!m_document) return E_FAIL;
  {
    LockedSetting locked(*m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    HRESULT hr = locked.Setting()->SetUInt(SETTING_SHARED_FLAGS, nullptr, m_openAll ? 1 : 0);
    if (SUCCEEDED(hr)) hr = m_document->DisableAllSharedFolders();
    if (FAILED(hr)) return hr;
    // Entries are checked again because a folder may have gone since it was added; with open-all
    // on, "/" is left out.
    for (const std::u16string& entry : m_folders) {
      const std::optional<std::u16string> folder = ExistingFolder(entry);
      if (!folder || (m_openAll && IsDriveRoot(*folder))) continue;
      hr = m_document->AddSharedFolder(folder->c_str());
      if (FAILED(hr)) return hr;  // unlocked with the scope; no save, no event
    }
    // The save runs only after every entry was added; its failure also skips the event.
    hr = locked.Setting()->Save();
    if (FAILED(hr)) return hr;
  }
  // Raised once the write is on disk, so the service provider reloads what was stored.
  return RaiseAccountEvent(*m_document, kSharePathEvent);
}

// Advanced page.

void FerrimontAdvancedSettings::Load() {
  if (!m_document) return;
  LockedSetting locked(*m_document, STORAGE_LOCK_READ);
  if (!locked.Ok()) return;
  auto folder = ReadText(locked.Setting(), SETTING_DOWNLOAD_PATH);
  auto serial = ReadText(locked.Setting(), SETTING_VNQ_ID);
  if (!folder || !serial) return;
  m_downloadFolder = std::move(*folder);
  m_serial = std::move(*serial);
}

HRESULT FerrimontAdvancedSettings::SetAdvancedSettingInfo() {
  if (!m_changed) return 1;
  if (!m_document) return E_FAIL;
  const std::u16string serial = UpperAscii(m_serial);
  // Example: "ab12cd" is stored as "AB12CD"; "abc" is not stored, and the post below then carries
  // the serial already in storage.
  if (serial.size() == 6 || serial.empty()) {
    LockedSetting locked(*m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    HRESULT hr = locked.Setting()->SetString(SETTING_VNQ_ID, nullptr, serial.c_str());
    if (FAILED(hr)) return hr;
  }
  // Read under the lock, posted without it: other programs need the account for as long
  // as the post may take.
  std::vector<std::u16string> values;
  {
    LockedSetting locked(*m_document, STORAGE_LOCK_READ);
    if (!locked.Ok()) return E_FAIL;
    for (DWORD id : {SETTING_EMAIL, SETTING_PASSWORD, SETTING_USER_NAME, SETTING_COMPUTER_NAME, SETTING_COMPUTER_MAC,
                     SETTING_VNQ_ID}) {
      std::optional<std::u16string> value = ReadText(locked.Setting(), id);
      // A missing value wipes the ones read so far before failing, so no credential stays in the
      // vector.
      if (!value) {
        for (std::u16string& v : values) WipeText(v);
        return E_FAIL;
      }
      values.push_back(std::move(*value));
    }
  }
  PostForm(ACCOUNT_FORM_SERIAL_SETTING, values);  // the answer changes nothing
  for (std::u16string& v : values) WipeText(v);
  return S_OK;
}

HRESULT FerrimontAdvancedSettings::SaveDownloadPath() {
  if (!m_document) return S_OK;
  std::optional<std::u16string> folder;
  // An empty folder text skips the check and stores nothing, yet the event below is still raised.
  if (!m_downloadFolder.empty()) {
    folder = ExistingFolder(m_downloadFolder);
    if (!folder) {
      // Shown before any lock is taken, so the message box never holds the storage.
      m_prompt.ShowMessage(kWrongFolder, ACCOUNT_PROMPT_ERROR);
      return E_FAIL;
    }
  }
  {
    LockedSetting locked(*m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    if (folder) {
      HRESULT hr = locked.Setting()->SetString(SETTING_DOWNLOAD_PATH, nullptr, folder->c_str());
      if (FAILED(hr)) return hr;
      // The program's receive folder follows only a successful store.
      m_state.SetReceiveFolder(*folder);
    }
  }
  return RaiseAccountEvent(*m_document, kDownloadPathEvent);
}

bool FerrimontSettingSheet::OnOK() {
  // These three results are ignored: when they fail, the sheet still closes as long as the
  // download path is saved.
  m_security.SetAccountInfo();
  m_paths.SavePublicPaths();
  m_advanced.SetAdvancedSettingInfo();
  return SUCCEEDED(m_advanced.SaveDownloadPath());
}
