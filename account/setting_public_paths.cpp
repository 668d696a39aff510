/*
 * Implements the shared-folder page. Load reads the open-all bit and the document's shared
 * folders, the add and remove handlers edit the in-memory list and mark the page changed, and
 * SavePublicPaths rewrites the whole stored set under a write lock, then raises the update event.
 */
#include <algorithm>

#include "account/setting_pages.h"
#include "account/account_settings.h"
#include "common/interfaces/storage_lock.h"
#include "common/vocabulary/storage_event_names.h"

using namespace settings;

namespace {


// The root of the file system, which "全路径开放" already covers.
bool IsDriveRoot(const std::u16string& path) { return path == u"/"; }

}  // namespace

void PublicPathSettings::Load() {
  if (!m_document) return;
  {
    CAccountSettingLock lock(*m_document, StorageLockMode::kRead);
    const auto setting = lock.Setting();
    if (!setting) return;
    UINT flags = 0;
    // A flag that cannot be read leaves every member untouched, including the folder list.
    if (FAILED(setting->GetUInt(SETTING_SHARED_FLAGS, nullptr, &flags))) return;
    m_openAll = (flags & 1) != 0;
    m_chooseFolders = true;
    WCHAR** paths = nullptr;
    DWORD count = 0;
    // The document hands back an array of strings. Each entry and then the array itself are freed
    // here with delete[], and null entries are skipped.
    if (SUCCEEDED(m_document->GetSharedFolders(&paths, &count)) && paths) {
      for (DWORD i = 0; i < count; ++i) {
        if (paths[i]) m_folders.emplace_back(paths[i]);
        delete[] paths[i];
      }
      delete[] paths;
    }
  }
}

bool PublicPathSettings::OnAddPath(const std::optional<std::u16string>& selected) {
  // The selection is turned into a canonical path first, so that two spellings of the same folder
  // match in the duplicate check below.
  const std::optional<std::u16string> folder = selected ? ExistingFolder(*selected) : std::nullopt;
  if (!folder) {
    m_host.ShowMessage(AccountString(m_host, IDS_NO_FOLDER_SELECTED), ACCOUNT_PROMPT_ERROR);
    return false;
  }
  // An already listed folder is not an error: no message is shown and nothing changes.
  if (std::find(m_folders.begin(), m_folders.end(), *folder) != m_folders.end()) return false;
  m_folders.push_back(*folder);
  m_changed = true;
  return true;
}

bool PublicPathSettings::OnRemovePath(int index) {
  if (index < 0 || size_t(index) >= m_folders.size()) return false;
  m_folders.erase(m_folders.begin() + index);
  m_changed = true;
  return true;
}

HRESULT PublicPathSettings::SavePublicPaths() {
  if (!m_changed) return 1;
  if (!m_document) return E_FAIL;
  {
    CAccountSettingLock lock(*m_document, StorageLockMode::kWrite);
    const auto setting = lock.Setting();
    if (!setting) return E_FAIL;
    HRESULT hr = setting->SetUInt(SETTING_SHARED_FLAGS, nullptr, m_openAll ? 1 : 0);
    // Every folder is disabled first and the list is then added again, so entries removed from the
    // page drop out of storage.
    if (SUCCEEDED(hr)) hr = m_document->DisableAllSharedFolders();
    if (FAILED(hr)) return hr;
    for (const std::u16string& entry : m_folders) {
      const std::optional<std::u16string> folder = ExistingFolder(entry);
      // Entries that are no longer existing folders are skipped silently.
      if (!folder || (m_openAll && IsDriveRoot(*folder))) continue;
      hr = m_document->AddSharedFolder(folder->c_str());
      if (FAILED(hr)) return hr;  // unlocked with the scope; no save, no event
    }
    hr = lock.CommitAfter(setting->Save());
    if (FAILED(hr)) return hr;
  }
  // Raised once the write is on disk, so the service provider reloads what was stored.
  return RaiseAccountEvent(*m_document, kServiceStorageEventSharePathUpdate);
}
