/*
 * Gives the favourites dialogs their folder store and the logic behind each dialog.
 * CFavoriteFolders makes every document call under a storage lock: a reading lock to list the
 * folders, and a writing lock, whose CommitAfter result decides success, to create, rename or
 * delete one. CAddFavoriteModel lists the folders with the root name last and preselects the
 * default folder kept in the profile. CFolderNameModel checks a typed name before it creates or
 * renames a folder. CManageFavoriteModel asks before each delete and remembers that one happened.
 * Every exception is traced and read as failure.
 */
#include "main_program/views/favorite_folders.h"

#include <memory>

#include "common/interfaces/storage_lock.h"
#include "common/trace/trace.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

constexpr std::u16string_view kSection = u"Favorites";
constexpr std::u16string_view kDefaultFolder = u"DefaultFolder";

void TraceException(const char16_t* where) {
  TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", where);
}

}  // namespace

CFavoriteFolders::CFavoriteFolders(CVantyxDoc& doc, std::u16string kind, UINT rootNameId)
    : m_doc(doc), m_strKind(std::move(kind)), m_strRoot(LoadMainString(rootNameId)) {}

// The name array and each name in it are taken into unique_ptrs, so all are freed on return; null
// entries are skipped.
bool CFavoriteFolders::GetFolders(std::vector<std::u16string>* names) {
  names->clear();
  CStorageLockGuard lock(&m_doc, StorageLockMode::kRead);
  // A lock that cannot be taken returns false with *names left empty.
  if (!lock.Locked()) return false;
  WCHAR** list = nullptr;
  DWORD count = 0;
  if (FAILED(m_doc.GetFavoriteFolders(m_strKind.c_str(), &list, &count))) return false;
  const std::unique_ptr<WCHAR*[]> owned(list);
  for (DWORD i = 0; i < count; ++i) {
    const std::unique_ptr<WCHAR[]> name(list[i]);
    if (name) names->push_back(name.get());
  }
  return true;
}

// Any exception from the read is traced and read as "no such folder". The comparison ignores case,
// so "Work" matches "work".
BOOL CFavoriteFolders::IsFolderExisted(const std::u16string& name) {
  std::vector<std::u16string> names;
  try {
    if (!GetFolders(&names)) return FALSE;
  } catch (...) {
    TraceException(u"CAddFavoriteFolderDialog::IsFolderExisted");
    return FALSE;
  }
  for (const std::u16string& folder : names)
    if (folder.size() == name.size() && platform::IEquals(folder, name)) return TRUE;
  return FALSE;
}

bool CFavoriteFolders::CreateFolder(const std::u16string& name) {
  try {
    CStorageLockGuard lock(&m_doc, StorageLockMode::kWrite);
    if (!lock.Locked()) return false;
    // Any non-negative result counts as made. The call returns true only when the commit of that
    // result also succeeds.
    const bool made = m_doc.CreateFavoriteFolder(m_strKind.c_str(), name.c_str()) >= 0;
    return SUCCEEDED(lock.CommitAfter(made ? S_OK : E_FAIL));
  } catch (...) {
    TraceException(u"CAddFavoriteFolderDialog::CreateFolder");
    return false;
  }
}

bool CFavoriteFolders::RenameFolder(const std::u16string& oldName, const std::u16string& newName) {
  try {
    CStorageLockGuard lock(&m_doc, StorageLockMode::kWrite);
    return lock.Locked() &&
           SUCCEEDED(lock.CommitAfter(m_doc.RenameFavoriteFolder(oldName.c_str(), newName.c_str(), m_strKind.c_str())));
  } catch (...) {
    TraceException(u"CRenameFavoriteFolderDialog::RenameFolder");
    return false;
  }
}

bool CFavoriteFolders::DeleteFolder(const std::u16string& name) {
  try {
    // A writing lock: the records' cleared folder fields reach the file on unlock.
    CStorageLockGuard lock(&m_doc, StorageLockMode::kWrite);
    return lock.Locked() && SUCCEEDED(lock.CommitAfter(m_doc.DeleteFavoriteFolder(m_strKind.c_str(), name.c_str())));
  } catch (...) {
    TraceException(u"CManageFavoriteDialog::OnDelete");
    return false;
  }
}

// The entries are the folders, then the root. The selection is the profile's default folder if it
// is still listed, and index 0 otherwise. Example: folders {"A","B"} with default "B" give
// {"A","B",root} and selection 1. With no stored default, the fallback is the root name, so the
// root entry (last) is selected.
void CAddFavoriteModel::InitFavoriteFolders() {
  m_entries.clear();
  m_nSelected = -1;
  std::vector<std::u16string> names;
  bool read = false;
  try {
    read = m_folders.GetFolders(&names);
  } catch (...) {
    TraceException(u"CAddFavoriteDialog::InitFavoriteFolders");
  }
  // When the folders cannot be read, the list holds the root alone, selected.
  if (!read) {
    m_entries.push_back(m_folders.RootName());
    m_nSelected = 0;
    return;
  }
  const std::u16string wanted = m_profile.GetString(kSection, kDefaultFolder, m_folders.RootName());
  m_entries = std::move(names);
  m_entries.push_back(m_folders.RootName());
  m_nSelected = 0;
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i] == wanted) {
      m_nSelected = int(i);
      break;
    }
}

void CAddFavoriteModel::OnOK(const std::u16string& chosen) {
  m_strChosen = chosen;
  // The chosen text is stored as given, the root name included, so the next dialog preselects it.
  m_profile.WriteString(kSection, kDefaultFolder, chosen);
}

bool CAddFavoriteModel::GetSelectedFolderName(std::u16string* name) const {
  // For the root entry, *name is left untouched.
  if (m_strChosen == m_folders.RootName()) return false;
  *name = m_strChosen;
  return true;
}

bool CFolderNameModel::OnOK(const std::u16string& name, bool* focusName) {
  *focusName = false;
  // An empty name keeps the dialog open, with no message and no focus change.
  if (name.empty()) return false;
  // Renaming to the same name changes nothing; another case is refused as existing.
  if (IsRename() && name == m_strOldName) return false;
  if (m_folders.IsFolderExisted(name)) {
    m_prompt.MessageBox(platform::Format(LoadMainString(IDS_FAVORITE_FOLDER_EXISTS), name.c_str()),
                        PROMPT_OK | PROMPT_ICON_ERROR);
    *focusName = true;
    return false;
  }
  // The existence check above runs before any write, so a duplicate is never passed to the
  // document.
  const bool done = IsRename() ? m_folders.RenameFolder(m_strOldName, name) : m_folders.CreateFolder(name);
  if (done) return true;
  m_prompt.MessageBox(LoadMainString(IDS_FAVORITE_FAILED), PROMPT_OK | PROMPT_ICON_ERROR);
  *focusName = true;
  return false;
}

std::vector<std::u16string> CManageFavoriteModel::InitFavoriteTree() {
  std::vector<std::u16string> names;
  try {
    // A failed read or an exception leaves the list empty.
    m_folders.GetFolders(&names);
  } catch (...) {
    TraceException(u"CManageFavoriteDialog::InitFavoriteTree");
  }
  return names;
}

std::u16string CManageFavoriteModel::FolderOf(const std::u16string& itemText) const {
  return itemText == m_folders.RootName() ? std::u16string() : itemText;
}

bool CManageFavoriteModel::OnDelete(const std::u16string& itemText) {
  const std::u16string folder = FolderOf(itemText);
  // The root entry cannot be deleted.
  if (folder.empty()) return false;
  if (m_prompt.MessageBox(platform::Format(LoadMainString(IDS_FAVORITE_DELETE_QUESTION), folder.c_str()),
                          PROMPT_YESNO | PROMPT_ICON_ERROR) != PROMPT_IDYES)
    return false;
  // Declining the question or a failed delete leaves m_bFolderDeleted as it was. Once set, it
  // stays true for the dialog's life.
  if (!m_folders.DeleteFolder(folder)) return false;
  m_bFolderDeleted = true;
  return true;
}
