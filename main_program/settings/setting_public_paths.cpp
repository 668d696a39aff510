/*
 * Keeps the browse page's share-everything flag and folder list in step with the account storage.
 * Load fills the members under a read lock. The widget's clicks and AddFolder/RemoveFolder edit
 * them and set m_changed. SavePublicPaths rewrites the stored flag and folders under a write lock
 * and, once that lock is gone, raises the share-path event.
 */
#include <algorithm>

#include "main_program/settings/setting_pages.h"
#include "main_program/settings/setting_support.h"
#include "main_program/startup/main_strings.h"
#include "main_program/vantyx_doc.h"

using namespace settings;

namespace {

constexpr WCHAR kSharePathEvent[] = u"ServiceStorageEventSharePathUpdate";

// The root of the file system, which "share everything" already covers.
bool IsDriveRoot(const std::u16string& path) { return path == u"/"; }

}  // namespace

void PublicPathSettings::Load() {
  {
    // The flag and folders are read only when the lock was granted; otherwise the members keep
    // what they held.
    LockedSetting locked(m_document, STORAGE_LOCK_READ);
    if (locked.Ok()) {
      UINT flags = 0;
      // Bit 1 of the stored flags means share everything; a failed read leaves m_shareAll as it
      // was.
      if (SUCCEEDED(locked.Setting()->GetUInt(SETTING_SHARED_FLAGS, nullptr, &flags))) m_shareAll = (flags & 1) != 0;
      WCHAR** paths = nullptr;
      DWORD count = 0;
      if (SUCCEEDED(m_document.GetPublicPaths(&paths, &count)) && paths) {
        for (DWORD i = 0; i < count; ++i) {
          if (paths[i]) m_folders.emplace_back(paths[i]);
          // Each string and the array itself are freed here, including null entries, which are
          // skipped but still passed to delete[].
          delete[] paths[i];
        }
        delete[] paths;
      }
    }
  }
  m_chooseFolders = true;
  // Called last, so every Load leaves the page changed and SavePublicPaths does its work on OK
  // even when nothing was touched.
  OnShareAllClicked();
}

void PublicPathSettings::OnShareAllClicked() { m_changed = true; }

void PublicPathSettings::OnChooseFoldersClicked() { m_changed = true; }

bool PublicPathSettings::AddFolder(const std::optional<std::u16string>& selected) {
  const std::optional<std::u16string> folder = selected ? ExistingFolder(*selected) : std::nullopt;
  if (!folder) {
    m_prompt.MessageBox(LoadMainString(IDS_NO_FOLDER_SELECTED), PROMPT_ICON_ERROR);
    return false;
  }
  // The canonical path is compared exactly with each listed entry, so one folder reached by two
  // names is listed once.
  if (std::find(m_folders.begin(), m_folders.end(), *folder) != m_folders.end()) return false;
  m_folders.push_back(*folder);
  m_changed = true;
  return true;
}

bool PublicPathSettings::RemoveFolder(int index) {
  if (index < 0 || size_t(index) >= m_folders.size()) return false;
  m_folders.erase(m_folders.begin() + index);
  m_changed = true;
  return true;
}

HRESULT PublicPathSettings::SavePublicPaths() {
  if (!m_changed) return S_FALSE;
  {
    LockedSetting locked(m_document, STORAGE_LOCK_WRITE);
    if (!locked.Ok()) return E_FAIL;
    HRESULT hr = locked.Setting()->SetUInt(SETTING_SHARED_FLAGS, nullptr, m_shareAll ? 1 : 0);
    if (SUCCEEDED(hr)) hr = m_document.RemoveAllPublicPaths();
    if (FAILED(hr)) return hr;
    for (const std::u16string& entry : m_folders) {
      const std::optional<std::u16string> folder = ExistingFolder(entry);
      // Entries that no longer resolve to a folder are not stored, and neither is "/" while
      // sharing everything.
      if (!folder || (m_shareAll && IsDriveRoot(*folder))) continue;
      hr = m_document.AddPublicPath(folder->c_str());
      if (FAILED(hr)) return hr;  // the lock goes with the scope
    }
    // Reached only when every add succeeded; a failed add returns before Save and before the
    // event.
    hr = locked.Setting()->Save();
    if (FAILED(hr)) return hr;
  }
  // The event is raised after the scope has released the write lock.
  return RaiseAccountEvent(m_document, kSharePathEvent);
}
