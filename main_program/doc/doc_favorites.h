// CDocFavorites: the favourites folders of the SMS and call-log records and the shared
// folders, both kept in the account setting document. A favourites folder is an id and a
// name below its kind ("sms", "call_log"); a record is filed in a folder by its folder
// field. A shared folder is a path, the name it is sent under and whether it is disabled.
//
// Threads and locks: the GUI thread, inside the storage's lock: callers hold it around
// each call (readers 1, writers 6; a writer's unlock saves what Rename leaves unsaved).
// Not checked here: the storage library's lock tells no one who holds it.
#pragma once

#include "main_program/doc/doc_account_storage.h"
#include "main_program/doc/doc_filters.h"
#include "main_program/doc/vantyx_doc_sink.h"

// One favourites folder in use: its records, those the filters show, its id.
struct _tagFAVORITE_FOLDER_DATA_INFO {
  DWORD cRecords;
  DWORD cVisible;
  DWORD dwFolder;
};

class CDocFavorites {
 public:
  // `sink`, `storage` and `filters` outlive the favourites.
  CDocFavorites(IVantyxDocSink* sink, CDocAccountStorage& storage, CDocFilters& filters)
      : m_pSink(sink), m_storage(storage), m_filters(filters) {}
  CDocFavorites(const CDocFavorites&) = delete;
  CDocFavorites& operator=(const CDocFavorites&) = delete;

  // The folders' names, as a new array of new arrays (both freed with delete[]).
  HRESULT GetFavoriteFolders(const WCHAR* kind, WCHAR*** names, DWORD* count);
  // The id of a folder (the kind's element made first); 0 for the root (a null name), -1
  // when there is no such folder.
  LONG FindFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  LONG CreateFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  HRESULT RenameFavoriteFolder(const WCHAR* oldName, const WCHAR* newName, const WCHAR* kind);
  // Takes the folder's records out of it first.
  HRESULT DeleteFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  // Per folder in use, its records and those the filters show (a new array).
  HRESULT GetFavoriteFolderInfos(const WCHAR* kind, _tagFAVORITE_FOLDER_DATA_INFO** infos, DWORD* count);
  // Posts the navigation panes' refresh.
  HRESULT NotifyFavoritesChanged();

  HRESULT AddPublicPath(const WCHAR* path);
  // The enabled shared folders' paths, as a new array of new arrays.
  HRESULT GetPublicPaths(WCHAR*** paths, DWORD* count);
  // Disables every shared folder.
  HRESULT RemoveAllPublicPaths();

 private:
  IVantyxDocSink* m_pSink;
  CDocAccountStorage& m_storage;
  CDocFilters& m_filters;
};
