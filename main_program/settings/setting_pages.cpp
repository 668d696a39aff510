/*
 * Loads and saves the security, advanced and synchronise pages of the settings sheet, and drives
 * OK. Each page reads its fields under a LockedSetting read lock. Each save posts a form to the
 * account server first and stores only on Success, so no lock is held across the post.
 * SettingSheetModel::OnOK calls every page's save in a fixed order, and the advanced page's form
 * carries the names the security page has just stored.
 */
#include "main_program/settings/setting_pages.h"

#include "common/account/account_strings.h"
#include "common/account/server_message.h"
#include "common/trace/trace.h"
#include "main_program/settings/setting_support.h"
#include "main_program/startup/main_strings.h"
#include "main_program/vantyx_doc.h"

using namespace settings;

namespace {

constexpr WCHAR kDownloadPathEvent[] = u"ServiceStorageEventDownloadPath";
constexpr WCHAR kWrongFolder[] = u"请输入正确目录";

// Falls back when the store is null, the value is absent, or the read fails.
UINT ReadUInt(ISmartStore* setting, DWORD id, UINT fallback = 0) {
  UINT value = fallback;
  if (!setting || !setting->HasValue(id, nullptr) || FAILED(setting->GetUInt(id, nullptr, &value))) return fallback;
  return value;
}

}  // namespace

// Security page.

void SecuritySettings::Load() {
  LockedSetting locked(m_document, STORAGE_LOCK_READ);
  if (!locked.Ok()) return;
  CLocalSmartStore* setting = locked.Setting();
  m_displayName = ReadText(setting, SETTING_USER_NAME).value_or(u"");
  m_computerName = ReadText(setting, SETTING_COMPUTER_NAME).value_or(u"");
  m_accessPassword = ReadText(setting, SETTING_LOGIN_ACCESSCODE).value_or(u"");
  // Auto login changes only when the value is stored; otherwise the field keeps whatever it held.
  if (setting->HasValue(SETTING_LOGIN_AUTO, nullptr)) m_autoLogin = ReadUInt(setting, SETTING_LOGIN_AUTO) != 0;
}

HRESULT SecuritySettings::SetAccountInfo() {
  // 1 is a positive HRESULT, so SUCCEEDED holds when nothing changed and nothing is posted.
  if (!m_changed) return 1;
  try {
    std::u16string email, password;
    if (!ReadCredentials(m_document, &email, &password)) return E_FAIL;
    auto reply = PostForm(ACCOUNT_FORM_ACCOUNT_SETTING,
                          {email, password, m_displayName, m_computerName, MacList(), u"000000"});
    // Any reply other than Success shows the failure message and stores nothing.
    if (ReplyType(reply.Get()) != HttpResultType::Success) {
      m_prompt.MessageBox(LoadMainString(IDS_OPERATION_FAILED), PROMPT_ICON_ERROR);
      return E_FAIL;
    }
    LockedSetting locked(m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    CLocalSmartStore* setting = locked.Setting();
    // Each write runs only if the one before it succeeded, so a failure stops the rest but keeps
    // the earlier writes; the first failing code is returned.
    HRESULT hr = setting->SetString(SETTING_USER_NAME, nullptr, m_displayName.c_str());
    if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_COMPUTER_NAME, nullptr, m_computerName.c_str());
    if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_LOGIN_ACCESSCODE, nullptr, m_accessPassword.c_str());
    if (SUCCEEDED(hr)) hr = setting->SetUInt(SETTING_LOGIN_AUTO, nullptr, m_autoLogin ? 1 : 0);
    return hr;
  } catch (...) {
    // Any exception, from the post or the store, is logged and answered with E_FAIL.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingSecurityDialog::SetAccountInfo exception\r\n");
    return E_FAIL;
  }
}

// Advanced page.

void AdvancedSettings::Load() {
  try {
    LockedSetting locked(m_document, STORAGE_LOCK_READ);
    if (!locked.Ok()) return;
    m_downloadFolder = ReadText(locked.Setting(), SETTING_DOWNLOAD_PATH).value_or(u"");
    m_serial = ReadText(locked.Setting(), SETTING_VNQ_ID).value_or(u"");
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingMobileDialog::OnInitDialog exception\r\n");
  }
}

HRESULT AdvancedSettings::SetAdvancedSettingInfo() {
  if (!m_changed) return E_FAIL;
  try {
    // The serial is stored only when it is empty or exactly six characters after upper-casing.
    // Example: "ab12cd" becomes "AB12CD" and is written; "abc" is not written, and the post below
    // sends the serial already stored.
    m_serial = UpperAscii(m_serial);
    if (m_serial.size() == 6 || m_serial.empty()) {
      LockedSetting locked(m_document, STORAGE_LOCK_WRITE);
      if (!locked.Ok()) return E_FAIL;
      HRESULT hr = locked.Setting()->SetString(SETTING_VNQ_ID, nullptr, m_serial.c_str());
      // The write lock belongs to the inner scope and is released before the read lock below is
      // taken.
      if (FAILED(hr)) return hr;
    }
    // The values are read under the lock and posted without it: another process may
    // need the storage for as long as the post takes.
    std::vector<std::u16string> values;
    {
      LockedSetting locked(m_document, STORAGE_LOCK_READ);
      if (!locked.Ok()) return E_FAIL;
      for (DWORD id : {SETTING_EMAIL, SETTING_PASSWORD, SETTING_USER_NAME, SETTING_COMPUTER_NAME, SETTING_COMPUTER_MAC,
                       SETTING_VNQ_ID}) {
        // An absent value is posted as an empty string, so the form always has six fields in this
        // order.
        values.push_back(ReadText(locked.Setting(), id).value_or(u""));
      }
    }
    PostForm(ACCOUNT_FORM_SERIAL_SETTING, values);  // the answer changes nothing
    return S_OK;
  } catch (...) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CSettingMobileDialog::SetAdvancedSettingInfo exception\r\n");
    return E_FAIL;
  }
}

HRESULT AdvancedSettings::SaveDownloadPath() {
  std::optional<std::u16string> folder;
  if (!m_downloadFolder.empty()) {
    folder = ExistingFolder(m_downloadFolder);
    // A non-empty path that ExistingFolder rejects is refused before any lock is taken; an empty
    // path skips the check.
    if (!folder) {
      m_prompt.MessageBox(kWrongFolder, PROMPT_ICON_ERROR);
      return E_FAIL;
    }
  }
  {
    LockedSetting locked(m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    // With no folder nothing is written, yet the event below is still raised.
    if (folder) {
      HRESULT hr = locked.Setting()->SetString(SETTING_DOWNLOAD_PATH, nullptr, folder->c_str());
      if (FAILED(hr)) return hr;
    }
  }
  // Raised once the write is on disk, so a listener that reloads sees it.
  return RaiseAccountEvent(m_document, kDownloadPathEvent);
}

// Synchronize page.

const std::vector<SynchronizeSettings::Schedule>& SynchronizeSettings::Schedules() {
  static const std::vector<Schedule> schedules = {{523, 0},   {537, 5},   {524, 30},  {525, 60},  {526, 120},
                                                  {527, 240}, {528, 480}, {529, 1440}, {530, 4320}};
  return schedules;
}

void SynchronizeSettings::Load() {
  {
    LockedSetting locked(m_document, STORAGE_LOCK_READ);
    if (locked.Ok()) {
      ISmartStore* setting = locked.Setting();
      m_downloadFolder = ReadText(setting, SETTING_DOWNLOAD_PATH).value_or(u"");
      m_logContact = ReadUInt(setting, SETTING_LOG_CONTACT) != 0;
      m_logSms = ReadUInt(setting, SETTING_LOG_SMS) != 0;
      m_logCall = ReadUInt(setting, SETTING_LOG_CALL) != 0;
      // A stored nonzero status gives state 2, otherwise 1, matching the values UpdateSyncButtons
      // and ToggleComputerSync test.
      m_state = ReadUInt(setting, SETTING_STATUS_COMPUTER) != 0 ? 2 : 1;
    }
  }
  UpdateSyncButtons();
  m_schedule = -1;
  const auto& schedules = Schedules();
  for (size_t i = 0; i < schedules.size(); ++i) {
    if (schedules[i].minutes == m_interval) m_schedule = int(i);
  }
}

void SynchronizeSettings::UpdateSyncButtons() {
  // Exactly one button is enabled: state 2 enables stop, any other state enables allow.
  m_allowEnabled = m_state != 2;
  m_stopEnabled = m_state == 2;
}

void SynchronizeSettings::ToggleComputerSync() {
  std::u16string email, password;
  if (!ReadCredentials(m_document, &email, &password)) return;
  auto reply = PostForm(m_state == 1 ? ACCOUNT_FORM_SYNC_PC_ENABLE : ACCOUNT_FORM_SYNC_PC_DISABLE,
                        {email, password, MacList()});
  const HttpResultType type = ReplyType(reply.Get());
  if (type == HttpResultType::Success) {
    m_prompt.MessageBox(LoadMainString(IDS_SYNC_PC_DONE), PROMPT_ICON_INFORMATION);
    // The state flips only after a Success reply, and the message box shows before the write lock
    // is taken.
    m_state = m_state == 1 ? 2 : 1;
    UpdateSyncButtons();
    LockedSetting locked(m_document, STORAGE_LOCK_WRITE);
    if (locked.Ok()) locked.Setting()->SetUInt(SETTING_STATUS_COMPUTER, nullptr, m_state == 2 ? 1 : 0);
  } else if (type == HttpResultType::Error) {
    DWORD code = 0;
    // Only an Error reply with a readable code shows a message; other reply types are silent.
    if (SUCCEEDED(reply->GetErrorCode(&code))) ShowServerResultMessage(&m_prompt, code, LoadAccountString(IDS_SYNC_PC_FAILED));
  }
}

HRESULT UnlinkPhone(CVantyxDoc& document, IMessagePrompt& prompt, const std::u16string& deviceId) {
  std::u16string email, password;
  if (!ReadCredentials(document, &email, &password)) return E_FAIL;
  auto reply = PostForm(ACCOUNT_FORM_MD_UNLINK, {email, password, deviceId});
  const HttpResultType type = ReplyType(reply.Get());
  if (type == HttpResultType::Success) {
    prompt.MessageBox(LoadMainString(IDS_UNLINK_DONE), PROMPT_ICON_INFORMATION);
    return S_OK;
  }
  // A Success reply returns S_OK; any other type returns E_FAIL, with a message only for Error.
  if (type == HttpResultType::Error) prompt.MessageBox(LoadMainString(IDS_UNLINK_FAILED), PROMPT_ICON_ERROR);
  return E_FAIL;
}

bool SettingSheetModel::OnOK() {
  // Security runs before the advanced step, whose form reads back the user and computer names just
  // stored. The first three results are ignored, and only the download path's save decides whether
  // OK succeeds.
  m_security.SetAccountInfo();
  m_paths.SavePublicPaths();
  m_advanced.SetAdvancedSettingInfo();
  return SUCCEEDED(m_advanced.SaveDownloadPath());
}
