/*
 * Connects the settings pages to the main program's document and runs the synchronise page and the
 * phone unlink. OrbeamAccountDocument forwards every storage call to CVantyxDoc, with shared
 * folders mapped onto its public paths. SynchronizeSettings::Load reads the page's fields under a
 * read lock, then derives the button states and the schedule entry. ToggleComputerSync and
 * UnlinkPhone read the credentials, post a form, and answer the user from the reply type. Only a
 * Success reply changes the stored state.
 */
#include "main_program/settings/orbeam_setting_pages.h"

#include "account/account_settings.h"
#include "common/account/account_strings.h"
#include "common/interfaces/storage_lock.h"
#include "common/interfaces/storage_refusal.h"
#include "account/server_message.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/startup/main_strings.h"

using namespace settings;

namespace {

// Gives `fallback` when there is no store, when the value is absent, or when the read fails, so a
// missing setting reads as 0 by default.
UINT ReadUInt(ISmartStore* setting, DWORD id, UINT fallback = 0) {
  UINT value = fallback;
  if (!setting || !setting->HasValue(id, nullptr) || FAILED(setting->GetUInt(id, nullptr, &value))) return fallback;
  return value;
}

}  // namespace

// Document.

IServiceStorage* OrbeamAccountDocument::GetStorage() { return m_document.GetStorage(); }
HRESULT OrbeamAccountDocument::LockStorage(StorageLockMode mode) { return m_document.LockStorage(mode); }
HRESULT OrbeamAccountDocument::UnlockStorage(StorageLockMode mode) { return m_document.UnlockStorage(mode); }

// Shared folders are the document's public paths; both the array and the count come straight from
// GetPublicPaths.
HRESULT OrbeamAccountDocument::GetSharedFolders(WCHAR*** paths, DWORD* count) {
  return m_document.GetPublicPaths(paths, count);
}

HRESULT OrbeamAccountDocument::DisableAllSharedFolders() { return m_document.RemoveAllPublicPaths(); }

HRESULT OrbeamAccountDocument::AddSharedFolder(const WCHAR* path) { return m_document.AddPublicPath(path); }

// Synchronize page.

const std::vector<SynchronizeSettings::Schedule>& SynchronizeSettings::Schedules() {
  // Each pair is a string id and an interval in minutes; the table's order is the entry index that
  // m_schedule holds.
  static const std::vector<Schedule> schedules = {{523, 0},   {537, 5},   {524, 30},  {525, 60},  {526, 120},
                                                  {527, 240}, {528, 480}, {529, 1440}, {530, 4320}};
  return schedules;
}

void SynchronizeSettings::Load() {
  {
    CAccountSettingLock lock(m_document, StorageLockMode::kRead);
    // The inner block ends the read lock before the button and schedule work; with no setting, the
    // fields keep their current values.
    if (const auto owned = lock.Setting()) {
      ISmartStore* setting = owned.Get();
      m_downloadFolder = ReadText(setting, SETTING_SHARED_DOWNLOAD_PATH).value_or(u"");
      m_logContact = ReadUInt(setting, SETTING_ACCOUNT_LOG_CONTACT) != 0;
      m_logSms = ReadUInt(setting, SETTING_ACCOUNT_LOG_SMS) != 0;
      m_logCall = ReadUInt(setting, SETTING_ACCOUNT_LOG_CALL) != 0;
      m_state = ReadUInt(setting, SETTING_ACCOUNT_STATUS_COMPUTER) != 0 ? COMPUTER_SYNC_ON : COMPUTER_SYNC_OFF;
    }
  }
  UpdateSyncButtons();
  m_schedule = -1;
  const auto& schedules = Schedules();
  // The loop never breaks, so the last match would win, though the minutes are distinct; no match
  // leaves -1. Example: m_interval 60 matches the fourth pair, giving m_schedule 3.
  for (size_t i = 0; i < schedules.size(); ++i) {
    if (schedules[i].minutes == m_interval) m_schedule = int(i);
  }
}

void SynchronizeSettings::UpdateSyncButtons() {
  m_allowEnabled = m_state != COMPUTER_SYNC_ON;
  m_stopEnabled = m_state == COMPUTER_SYNC_ON;
}

void SynchronizeSettings::ToggleComputerSync() {
  std::u16string email, password;
  if (!ReadCredentials(m_document, &email, &password)) return;
  auto reply = PostForm(m_state == COMPUTER_SYNC_OFF ? ACCOUNT_FORM_SYNC_PC_ENABLE : ACCOUNT_FORM_SYNC_PC_DISABLE,
                        {email, password, MacList()});
  const HttpResultType type = ReplyType(reply.Get());
  // The message box shows before the state flips and before the write lock is taken.
  if (type == HttpResultType::Success) {
    m_prompt.MessageBox(LoadMainString(IDS_SYNC_PC_DONE), PROMPT_ICON_INFORMATION);
    m_state = m_state == COMPUTER_SYNC_OFF ? COMPUTER_SYNC_ON : COMPUTER_SYNC_OFF;
    UpdateSyncButtons();
    CAccountSettingLock lock(m_document, StorageLockMode::kWrite);
    if (const auto setting = lock.Setting()) {
      // CommitAfter receives the SetUInt result; a failed store shows RefusedChangeText for that
      // code, while the flipped state stays.
      const HRESULT hr = lock.CommitAfter(
          setting->SetUInt(SETTING_ACCOUNT_STATUS_COMPUTER, nullptr, m_state == COMPUTER_SYNC_ON ? 1 : 0));
      if (FAILED(hr)) m_prompt.MessageBox(RefusedChangeText(hr), PROMPT_ICON_ERROR);
    }
  } else if (type == HttpResultType::Error) {
    // Only an Error reply whose code can be read shows a message; any other reply type shows
    // nothing.
    DWORD code = 0;
    if (SUCCEEDED(reply->GetErrorCode(&code))) ShowServerResultMessage(&m_prompt, code, LoadAccountString(IDS_SYNC_PC_FAILED));
  }
}

HRESULT UnlinkPhone(CVantyxDoc& document, IMessagePrompt& prompt, const std::u16string& deviceId) {
  std::u16string email, password;
  // Missing credentials fail silently, with no message.
  if (!ReadCredentials(document, &email, &password)) return E_FAIL;
  auto reply = PostForm(ACCOUNT_FORM_MD_UNLINK, {email, password, deviceId});
  const HttpResultType type = ReplyType(reply.Get());
  if (type == HttpResultType::Success) {
    prompt.MessageBox(LoadMainString(IDS_UNLINK_DONE), PROMPT_ICON_INFORMATION);
    return S_OK;
  }
  if (type == HttpResultType::Error) prompt.MessageBox(LoadMainString(IDS_UNLINK_FAILED), PROMPT_ICON_ERROR);
  return E_FAIL;
}
