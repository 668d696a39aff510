// The command handlers of the SMS and call-log views over the record commands of CDataView.
#include "common/keys/hash_key_store.h"
#include "main_program/views/record_import.h"
#include "main_program/views/record_view.h"
#include "main_program/views/view_commands.h"

using platform::ComPtr;

void CRecordView::Import() {
  const CommandStrings* c = Commands();
  if (!c) return;
  ComPtr<CHashKeyStore> index;
  {
    CDocStorageLock storage(m_pDoc, 1);
    if (!storage.Locked()) return;
    auto database = ComPtr<CLocalDataBase>::Attach(m_pDoc->OpenLocalDataBase(TRUE, m_dwDataType));
    CHashKeyStore* built = nullptr;
    if (!database || FAILED(BuildDuplicateIndex(database.Get(), m_traits.dwTimeField, &built))) return;
    index = ComPtr<CHashKeyStore>::Attach(built);
  }
  OnImport(index.Get(), c->nImportTitle, c->dwFormatKind, c->nDataName, c->pfnImport);
  RestartSyncTimer();
}

bool CRecordView::HandlesCommand(UINT id) const {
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

bool CRecordView::OnCommand(UINT id) {
  const CommandStrings* c = Commands();
  if (!c) return false;
  const DWORD flags = m_traits.dwFlagsField;
  const bool bin = m_nCurrentTab == LONG(m_traits.nBinTab);
  switch (id) {
    case IDM_DELETE_PERMANENT:
      if (bin) DeleteSelectedItems(c->nPermanentQuestion, flags, TRUE);
      return true;
    case IDM_UNDELETE:
      if (bin) UndeleteSelectedItems(flags);
      return true;
    case IDM_UNDELETE_ALL:
      if (bin) UndeleteAllItems(flags);
      return true;
    case IDM_EMPTY_RECYCLE_BIN:
      if (bin) DeletePermanentAll(flags);
      return true;
    case IDM_FAVORITE_ADD:
      if (!bin) AddFavorite(c->pszFavoriteKind, c->nFavoriteRoot, m_traits.dwFolderField);
      return true;
    case IDM_FAVORITE_REMOVE:
      if (IsFavoritesTab(DWORD(m_nCurrentTab))) RemoveFavorite(m_traits.dwFolderField);
      return true;
    case IDM_FAVORITE_MANAGE:
      // Records leave the favourites only when a folder is deleted.
      if (m_pDialogs && m_pDialogs->ManageFavorites(c->pszFavoriteKind, c->nFavoriteRoot)) {
        CDataViewWait wait(m_pHost);
        ReloadAll();
      }
      return true;
    case IDM_IMPORT:
      Import();
      return true;
    case IDM_EXPORT:
      OnExport(c->nExportTitle, c->dwFormatKind);
      return true;
    case IDM_CONTANT_ADD:
    case IDM_SET_AS_CONTACT:
      if (!bin && SUCCEEDED(AddContact(m_dwDataType, m_traits.dwNumberField, 1))) ReloadAll();
      return true;
    default:
      return false;
  }
}
