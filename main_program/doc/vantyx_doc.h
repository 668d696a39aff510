// CVantyxDoc: the main program's one document, the facade its frame, views, panes and
// dialogs use. It binds the logged-in account's storage and wires its parts together:
//   CDocAccountStorage  the bound storage, its record databases, setting store and lock;
//   CDocServiceState    what the account's events leave pending for the GUI;
//   CDocTables          the process and action tables of the outside library;
//   CDocContacts        the contact number index and the names looked up through it;
//   CDocFilters         the find filter, the time filter and the record filter;
//   CDocFavorites       the favourites folders and the shared folders;
// and keeps the CSV format list. Each part's header states its thread and lock rule.
//
// Locks: the views' lock (ViewsLock) comes before the storage lock, around every sequence
// of record calls; the storage is locked through CStorageLockGuard only. The document
// itself takes both after a bind (the contact lookups) and when a login finds an account
// without records; after a finished synchronisation its lookup builder takes both on a
// worker, slice by slice (doc_lookup_builder.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/keys/hash_key_store.h"
#include "common/settings/local_smart_store.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/doc/doc_account_storage.h"
#include "main_program/doc/doc_contacts.h"
#include "main_program/doc/doc_favorites.h"
#include "main_program/doc/doc_filters.h"
#include "main_program/doc/doc_lookup_builder.h"
#include "main_program/doc/doc_service_state.h"
#include "main_program/doc/doc_tables.h"
#include "main_program/doc/import_export_format_list.h"
#include "main_program/doc/key_filter.h"
#include "main_program/doc/local_database.h"
#include "main_program/doc/service_helper.h"
#include "main_program/doc/vantyx_doc_sink.h"
#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"

class CVantyxDoc {
 public:
  // The program's login: 1 with the account that logged in, 0 when none did.
  using LoginStep = std::function<int(std::u16string* account)>;

  // `sink` outlives the document. `account` is the one to bind until a login names
  // another. The helper library and the CSV format list are looked for in
  // `programFolder` (empty: the executable's folder).
  CVantyxDoc(IVantyxDocSink* sink, std::u16string account, std::string programFolder = {});
  ~CVantyxDoc();
  CVantyxDoc(const CVantyxDoc&) = delete;
  CVantyxDoc& operator=(const CVantyxDoc&) = delete;

  // The program's start: logs in, binds, shows the online state, checks the account
  // setting store and builds the contact filter and index. FALSE when the program cannot
  // go on (no login, or no account setting store).
  BOOL OnNewDocument(const LoginStep& login);
  const std::u16string& Account() const { return m_strAccount; }

  // Binding and account events. BindStorage builds the contact look-ups again before it
  // returns; RebindStorage, what a finished synchronisation and a view's refresh do, binds
  // in one short step and has them built on a worker, swapped in whole (LookupsPending until
  // then; the look-ups in use answer meanwhile). A bind supersedes a build in flight.
  HRESULT BindStorage();
  HRESULT RebindStorage();
  bool LookupsPending() const { return m_lookups.Pending(); }
  // The bench's reference: RebindStorage builds the look-ups on the GUI thread, as BindStorage.
  void SetRebindInPlace(bool inPlace) { m_bRebindInPlace = inPlace; }
  void IsServiceRunning() { m_service.CheckServiceRunning(m_storage.Get()); }
  HRESULT SynchronizeAll() { return m_service.RequestSynchronization(m_storage.Get()); }
  // Frame timer, GUI thread: shows what the handlers left pending. A database moved under
  // the program is bound again at its name here too; the views then reload from it, and
  // where the account is not in it they drop what they showed and the frame says that the
  // account must log in again. Until a login, each pass tries the account again, so that it
  // is bound as soon as the new database holds it.
  void UpdateFrameStatus();
  LONG PendingLoginState() const { return m_service.PendingLoginState(); }
  LONG PendingSyncState() const { return m_service.PendingSyncState(); }
  bool HasPendingState() const {
    return m_service.HasPendingState() || m_bMoveUnreported.load() || m_bAccountGone.load() || m_storage.DataBaseMoved();
  }
  // From a move whose new database did not hold the account until it is bound again.
  bool AccountGone() const { return m_bAccountGone.load(); }

  // Types 0-2: a new proxy (one reference for the caller); 3-4: the in-memory table, owned
  // by the document; null otherwise.
  IDataBase* GetDataSource(DWORD type);
  CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type) { return m_storage.OpenLocalDataBase(create, type); }
  BOOL IsDataChanged(DWORD type);
  HRESULT RefreshData(DWORD type);
  // LockStorage and GetStorage bind again at the database's name first when the file was
  // moved or removed under the program (an install replaced it).
  HRESULT LockStorage(StorageLockMode mode);
  HRESULT UnlockStorage(StorageLockMode mode) { return m_storage.Unlock(mode); }
  IServiceStorage* GetStorage();
  HRESULT BuildProcessLog() { return m_tables.Build(DOC_SOURCE_PROCESS_LOG); }
  HRESULT BuildActionLog() { return m_tables.Build(DOC_SOURCE_ACTION_LOG); }
  // The CSV format list, loaded from the program folder on the first call and kept; null
  // (and tried again next time) while it cannot be loaded. No reference is added.
  CImportExportFormatList* GetImportExportFormatList();
  // The folder of the program's data files (the format files), ending in '/'.
  std::u16string ProgramFolder() const;
  platform::CriticalSection& ViewsLock() { return m_csViews; }
  BOOL IsOnline() const { return m_service.IsOnline(); }
  DWORD SyncBits() const { return m_service.SyncBits(); }

  // Filters and contacts.
  HRESULT SetFindText(const WCHAR* text) { return m_filters.SetFindText(text); }
  BOOL IsFindActive() { return m_filters.IsFindActive(); }
  // The find filter's match of a text: 0 when it matches; non-zero without a find text.
  int MatchFindText(const WCHAR* text, DWORD length) { return m_filters.MatchFindText(text, length); }
  BOOL IsFilterActive() { return m_filters.IsFilterActive(); }
  // The search text while a search is active, else empty.
  std::u16string GetFindText() { return m_filters.GetFindText(); }
  // The time filter's dates (zero when unset); FALSE when the filter is off.
  BOOL GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) const { return m_filters.GetTimeFilter(start, end); }
  int SetTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) { return m_filters.SetTimeFilter(start, end); }
  void ClearTimeFilter() { m_filters.ClearTimeFilter(); }
  int IsOutsideTimeFilter(const SYSTEMTIME* time) const { return m_filters.IsOutsideTimeFilter(time); }
  HRESULT InitRecordFilter(RecordFilter* filter, DWORD type) { return m_filters.InitRecordFilter(filter, type); }
  void FreeRecordFilter(RecordFilter* filter) { m_filters.FreeRecordFilter(filter); }
  int FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter) {
    return m_filters.FilterRecord(database, filter);
  }
  int MatchRecordNumber(RecordFilter* filter, IDataBaseReadOnly* database) {
    return m_filters.MatchRecordNumber(filter, database);
  }
  HRESULT BuildContactKeyFilter() { return m_filters.BuildKeyFilter(); }
  HRESULT BuildContactNumberIndex() { return m_contacts.BuildIndex(); }
  HRESULT IndexContactRecord(IDataBaseReadOnly* contacts, DWORD record) {
    return m_contacts.IndexRecord(contacts, record);
  }
  BOOL LookupContactName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                         DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity) {
    return m_contacts.LookupName(number, length, contacts, family, familyCapacity, given, givenCapacity);
  }
  HRESULT GetContactDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                                DWORD* textLength) {
    return m_contacts.GetDisplayName(contacts, number, length, text, textLength);
  }
  HRESULT SaveContactRecord(IDataBase* contacts, DWORD record, const ContactColumnEntry* pairs, DWORD count,
                            DWORD mode) {
    return m_contacts.SaveRecord(contacts, record, pairs, count, mode);
  }

  // Favourites and shared folders. Callers hold the storage lock around each.
  HRESULT GetFavoriteFolders(const WCHAR* kind, WCHAR*** names, DWORD* count) {
    return m_favorites.GetFavoriteFolders(kind, names, count);
  }
  LONG FindFavoriteFolder(const WCHAR* kind, const WCHAR* name) { return m_favorites.FindFavoriteFolder(kind, name); }
  LONG CreateFavoriteFolder(const WCHAR* kind, const WCHAR* name) {
    return m_favorites.CreateFavoriteFolder(kind, name);
  }
  HRESULT RenameFavoriteFolder(const WCHAR* oldName, const WCHAR* newName, const WCHAR* kind) {
    return m_favorites.RenameFavoriteFolder(oldName, newName, kind);
  }
  HRESULT DeleteFavoriteFolder(const WCHAR* kind, const WCHAR* name) {
    return m_favorites.DeleteFavoriteFolder(kind, name);
  }
  HRESULT GetFavoriteFolderInfos(const WCHAR* kind, _tagFAVORITE_FOLDER_DATA_INFO** infos, DWORD* count) {
    return m_favorites.GetFavoriteFolderInfos(kind, infos, count);
  }
  HRESULT NotifyFavoritesChanged() { return m_favorites.NotifyFavoritesChanged(); }
  HRESULT AddPublicPath(const WCHAR* path) { return m_favorites.AddPublicPath(path); }
  HRESULT GetPublicPaths(WCHAR*** paths, DWORD* count) { return m_favorites.GetPublicPaths(paths, count); }
  HRESULT RemoveAllPublicPaths() { return m_favorites.RemoveAllPublicPaths(); }

 private:
  // Removes the event handlers, then drops the storage binding.
  void ReleaseStorage();
  // The bind itself, under the views' lock, without the look-ups.
  HRESULT BindOnly();
  // The builder's install: under the views' lock.
  void InstallLookups(platform::ComPtr<CContactKeyFilter>& filter, platform::ComPtr<CHashKeyStore>& index);
  // Binds the account again where the database file it holds was moved or removed.
  void BindAgainIfMoved();
  // Tells the frame and the views what the last move left: the account bound again, or gone.
  void ReportMove();
  // The contact filter and number index, under the views' and the storage's read lock.
  void RebuildContactLookups();
  // Raises a synchronisation when the account holds no SMS, call-log or contact record.
  void SynchronizeIfEmpty();

  IVantyxDocSink* m_pSink;
  std::u16string m_strAccount;
  std::string m_strProgramFolder;
  platform::CriticalSection m_csViews;
  // Declared in the order they depend on each other.
  CDocAccountStorage m_storage;
  CDocServiceState m_service;
  CDocTables m_tables;
  CDocContacts m_contacts;
  CDocFilters m_filters;
  CDocFavorites m_favorites;
  CDocLookupBuilder m_lookups;
  bool m_bRebindInPlace = false;
  platform::ComPtr<CImportExportFormatList> m_pFormatList;
  // Set where a move was met (on any thread that locks), reported on the GUI thread.
  std::atomic<bool> m_bMoveUnreported{false};
  std::atomic<bool> m_bAccountGone{false};
};
