/*
 * Routes the record view's menu commands. HandlesCommand names the ids this class answers.
 * IsCommandEnabled judges each one from the current tab (the recycle bin, a favourites tab or
 * another) and the selection. OnCommand passes each command to the view, and Import first builds a
 * duplicate index under a reading storage lock.
 */
#include "main_program/views/record_commands.h"

#include <memory>

#include "main_program/views/record_import.h"
#include "main_program/views/record_view.h"
#include "main_program/views/view_commands.h"

using platform::ComPtr;

void CRecordCommands::Import() {
  const CRecordView::CommandStrings* c = m_view.Commands();
  if (!c) return;
  // The lock is released when the block ends, so no storage lock is held while the import wizard
  // runs. A failed lock, open or index build ends the command silently.
  std::unique_ptr<DuplicateIndex> index;
  {
    CDocStorageLock storage(m_view.Doc(), StorageLockMode::kRead);
    if (!storage.Locked()) return;
    auto database = ComPtr<CLocalDataBase>::Attach(m_view.Doc()->OpenLocalDataBase(TRUE, m_view.DataType()));
    if (!database || FAILED(BuildDuplicateIndex(database.Get(), m_view.Traits().dwTimeField, &index))) return;
  }
  // The index stays owned here until OnImport returns.
  m_view.OnImport(index.get(), c->nImportTitle, c->dwFormatKind, c->nDataName, c->pfnImport);
  m_view.RestartSyncTimer();
}

bool CRecordCommands::IsCommandEnabled(UINT id) {
  // tab is -1 when no tab is current, and the selected lambda guards against that.
  const LONG tab = m_view.CurrentTab();
  const bool bin = tab == LONG(m_view.Traits().nBinTab);
  const bool favorites = m_view.IsFavoritesTab(DWORD(tab)) != FALSE;
  const auto selected = [&] { return tab >= 0 && m_view.GetSelectedRows(DWORD(tab), nullptr) > 0; };
  switch (id) {
    case IDM_DELETE_PERMANENT:
    case IDM_UNDELETE:
      return bin && selected();
    case IDM_UNDELETE_ALL:
    case IDM_EMPTY_RECYCLE_BIN:
      // These commands need rows shown in the bin, not a selection.
      return bin && m_view.ShownRows(m_view.Traits().nBinTab) > 0;
    case IDM_FAVORITE_ADD:
      return tab >= 0 && !bin && !favorites && selected();
    case IDM_FAVORITE_REMOVE:
      return favorites && selected();
    case IDM_FAVORITE_MANAGE:
    case IDM_IMPORT:
    case IDM_EXPORT:
      return true;
    case ID_EDIT_COPY:
      return m_view.CanCopy();
    case IDM_CONTANT_ADD:
    case IDM_SET_AS_CONTACT:
      // Enabled only for exactly one selected row whose number has no contact name yet.
      return tab >= 0 && !bin && m_view.GetSelectedRows(DWORD(tab), nullptr) == 1 &&
             !m_view.IsSelectedItemWithContactName(m_view.DataType(), m_view.Traits().dwNumberField);
    default:
      return false;
  }
}

// This list of ids must match the cases OnCommand acts on.
bool CRecordCommands::HandlesCommand(UINT id) {
  switch (id) {
    case IDM_DELETE_PERMANENT:
    case IDM_UNDELETE:
    case IDM_UNDELETE_ALL:
    case IDM_EMPTY_RECYCLE_BIN:
    case IDM_FAVORITE_ADD:
    case IDM_FAVORITE_REMOVE:
    case IDM_FAVORITE_MANAGE:
    case IDM_IMPORT:
    case IDM_EXPORT:
    case IDM_CONTANT_ADD:
    case IDM_SET_AS_CONTACT:
    case ID_EDIT_COPY:
      return true;
    default:
      return false;
  }
}

bool CRecordCommands::OnCommand(UINT id) {
  const CRecordView::CommandStrings* c = m_view.Commands();
  // Without command strings, every id goes unhandled.
  if (!c) return false;
  const RECORD_FIELD flags = m_view.Traits().dwFlagsField;
  const bool bin = m_view.CurrentTab() == LONG(m_view.Traits().nBinTab);
  // A handled command returns true even when its guard skips the action, such as a delete outside
  // the bin.
  switch (id) {
    case IDM_DELETE_PERMANENT:
      // TRUE asks for a permanent delete, confirmed with the bin's own question.
      if (bin) m_view.DeleteSelectedItems(c->nPermanentQuestion, flags, TRUE);
      return true;
    case IDM_UNDELETE:
      if (bin) m_view.UndeleteSelectedItems(flags);
      return true;
    case IDM_UNDELETE_ALL:
      if (bin) m_view.UndeleteAllItems(flags);
      return true;
    case IDM_EMPTY_RECYCLE_BIN:
      if (bin) m_view.DeletePermanentAll(flags);
      return true;
    case IDM_FAVORITE_ADD:
      if (!bin) m_view.AddFavorite(c->pszFavoriteKind, c->nFavoriteRoot, m_view.Traits().dwFolderField);
      return true;
    case IDM_FAVORITE_REMOVE:
      if (m_view.IsFavoritesTab(DWORD(m_view.CurrentTab()))) m_view.RemoveFavorite(m_view.Traits().dwFolderField);
      return true;
    case IDM_FAVORITE_MANAGE:
      // Records leave the favourites only when a folder is deleted.
      if (m_view.Dialogs() && m_view.Dialogs()->ManageFavorites(c->pszFavoriteKind, c->nFavoriteRoot)) {
        // The wait cursor stays up for the whole reload and ends when the scope closes.
        CDataViewWait wait(m_view.Host());
        m_view.ReloadAll();
      }
      return true;
    case IDM_IMPORT:
      Import();
      return true;
    case IDM_EXPORT:
      m_view.OnExport(c->nExportTitle, c->dwFormatKind);
      return true;
    case IDM_CONTANT_ADD:
    case IDM_SET_AS_CONTACT:
      // All tabs are reloaded only when the contact was added.
      if (!bin && SUCCEEDED(m_view.AddContact(m_view.DataType(), m_view.Traits().dwNumberField, CONTACT_MODE_NEW)))
        m_view.ReloadAll();
      return true;
    default:
      return false;
  }
}
