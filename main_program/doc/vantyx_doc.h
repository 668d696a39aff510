// CVantyxDoc: the main program's one document. It binds the logged-in account's storage,
// listens for the account's events, hands out the record databases and the account
// setting store that the views and dialogs work on, owns the find filter, the time filter
// and the contact number index, the favourites and shared folders, the CSV format list,
// and two in-memory tables filled from the outside process-information library.
//
// Threads: the event handlers run on the storage library's listener thread. They only
// store atomics (dirty flags, sync bits, pending states) or post to the GUI through the
// sink; they never touch the storage or wait for the GUI. Everything else runs on the GUI
// thread (or a view's loader under the views' lock). The GUI takes a pending state with
// exchange(-1), so a later state replaces one not yet shown and none is torn.
//
// Locks: the views' lock (ViewsLock) comes before the storage lock, around every sequence
// of record calls; the storage is locked through CStorageLockGuard only.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/keys/hash_key_store.h"
#include "common/settings/local_smart_store.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/doc/import_export_format_list.h"
#include "main_program/doc/key_filter.h"
#include "main_program/doc/local_database.h"
#include "main_program/doc/service_helper.h"
#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"

// What the document asks of the frame and the views. All calls but PostMessageBox come on
// the GUI thread; PostMessageBox may come from a listener thread and must only queue.
struct IVantyxDocSink {
  virtual void ShowServiceConnected() = 0;
  virtual void ShowServiceDisconnected() = 0;
  // The synchronisation state as a string of the main program's table.
  virtual void SetSyncStatus(UINT stringId, const WCHAR* text) = 0;
  // Hints: DOC_HINT_FILTER, DOC_HINT_CONTACT.
  virtual void UpdateAllViews(intptr_t hint) = 0;
  // Posts the refresh message to the navigation panes (and the device pane); false
  // without a main window.
  virtual bool PostRefresh(intptr_t lParam) = 0;
  // Queues an information box for the GUI thread; never waits for it.
  virtual void PostMessageBox(UINT stringId, const WCHAR* text) = 0;

 protected:
  ~IVantyxDocSink() = default;
};

// Data source types.
enum : DWORD {
  DOC_SOURCE_SMS = 0,
  DOC_SOURCE_CALL_LOG = 1,
  DOC_SOURCE_CONTACT = 2,
  DOC_SOURCE_PROCESS_LOG = 3,
  DOC_SOURCE_ACTION_LOG = 4,
};

// Record database kinds and the index of the account's databases.
enum : DWORD {
  RECORD_KIND_SMS = 0x20001,
  RECORD_KIND_CONTACT = 0x20002,
  RECORD_KIND_CALL_LOG = 0x20003,
  RECORD_DATABASE_INDEX = 0x30001,
};

// Sync bits.
enum : DWORD {
  SYNC_CONTACT_DONE = 0x01,
  SYNC_SMS_DONE = 0x02,
  SYNC_CALL_LOG_DONE = 0x04,
  SYNC_FAILED = 0x08,
  SYNC_RUNNING = 0x10,
  SYNC_CONFLICT = 0x20,
  SYNC_ALL_DONE = SYNC_CONTACT_DONE | SYNC_SMS_DONE | SYNC_CALL_LOG_DONE,
};

// Pending states (-1: nothing pending).
enum : LONG {
  PENDING_NONE = -1,
  PENDING_LOGIN = 0,
  PENDING_LOGOUT = 1,
  PENDING_SYNC_RUNNING = 0,
  PENDING_SYNC_FINISHED = 1,
  PENDING_SYNC_FAILED = 2,
  PENDING_SYNC_CONFLICT = 3,
};

// Strings of the main program's table.
enum : UINT {
  IDS_SYNC_RUNNING = 656,
  IDS_SYNC_FINISHED = 657,
  IDS_SYNC_FAILED = 659,
  IDS_SYNC_CONFLICT = 672,
  IDS_PASSWORD_CHANGED_ELSEWHERE = 681,
  IDS_COMPUTER_ADDED_ELSEWHERE = 688,
};

enum : int { DOC_HINT_FILTER = 1, DOC_HINT_CONTACT = 2 };

// Contact fields.
enum : DWORD {
  CONTACT_NAME_FAMILY = 0x1008,
  CONTACT_NAME_GIVEN = 0x1009,
  RECORD_FLAGS = 0x1012,
};

// The context of one load of an SMS or call-log view (InitRecordFilter / FreeRecordFilter).
struct RecordFilter {
  CLocalDataBase* pContacts = nullptr;
  WCHAR* pszNumber = nullptr;
  DWORD cchNumber = 0;
  WCHAR* pszFamily = nullptr;
  DWORD cchFamily = 0;
  WCHAR* pszGiven = nullptr;
  DWORD cchGiven = 0;
  DWORD dwNumberField = 0;
  WCHAR* pszText = nullptr;
  DWORD cchText = 0;
  DWORD dwTimeField = 0;
  DWORD dwFolderField = 0;
  DWORD dwTextField = 0;
};

// One (field id, text) pair of a contact.
struct ContactColumnEntry {
  DWORD dwField;
  const WCHAR* pszText;
};

// One favourites folder in use: its records, those the filters show, its id.
struct _tagFAVORITE_FOLDER_DATA_INFO {
  DWORD cRecords;
  DWORD cVisible;
  DWORD dwFolder;
};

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

  // Binding and account events (6.102).
  HRESULT BindStorage();
  void IsServiceRunning();
  HRESULT SynchronizeAll();
  // Frame timer, GUI thread: shows what the handlers left pending.
  void UpdateFrameStatus();
  LONG PendingLoginState() const { return m_lPendingLogin.load(); }
  LONG PendingSyncState() const { return m_lPendingSync.load(); }
  bool HasPendingState() const { return m_lPendingLogin.load() != PENDING_NONE || m_lPendingSync.load() != PENDING_NONE; }

  // Types 0-2: a new proxy (one reference for the caller); 3-4: the in-memory table, owned
  // by the document; null otherwise.
  IDataBase* GetDataSource(DWORD type);
  CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type);
  BOOL IsDataChanged(DWORD type);
  HRESULT RefreshData(DWORD type);
  HRESULT LockStorage(DWORD flags);
  HRESULT UnlockStorage(DWORD flags);
  IServiceStorage* GetStorage();
  CLocalSmartStore* GetAccountSetting();
  HRESULT BuildProcessLog();
  HRESULT BuildActionLog();
  // The CSV format list, loaded from the program folder on the first call and kept; null
  // (and tried again next time) while it cannot be loaded. No reference is added.
  CImportExportFormatList* GetImportExportFormatList();
  // The folder of the program's data files (the format files), ending in '/'.
  std::u16string ProgramFolder() const;
  platform::CriticalSection& ViewsLock() { return m_csViews; }
  BOOL IsOnline() const { return m_bOnline.load(); }
  DWORD SyncBits() const { return m_dwSyncBits.load(); }

  // Filters and contacts (6.108).
  HRESULT SetFindText(const WCHAR* text);
  BOOL IsFindActive();
  // The find filter's match of a text: 0 when it matches; non-zero without a find text.
  int MatchFindText(const WCHAR* text, DWORD length);
  BOOL IsFilterActive();
  // The search text while a search is active, else empty.
  std::u16string GetFindText();
  // The time filter's dates (zero when unset); FALSE when the filter is off.
  BOOL GetTimeFilter(SYSTEMTIME* start, SYSTEMTIME* end) const;
  int SetTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end);
  void ClearTimeFilter();
  int IsOutsideTimeFilter(const SYSTEMTIME* time) const;
  HRESULT InitRecordFilter(RecordFilter* filter, DWORD type);
  void FreeRecordFilter(RecordFilter* filter);
  int FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter);
  int MatchRecordNumber(RecordFilter* filter, IDataBaseReadOnly* database);
  HRESULT BuildContactKeyFilter();
  HRESULT BuildContactNumberIndex();
  HRESULT IndexContactRecord(IDataBaseReadOnly* contacts, DWORD record);
  BOOL LookupContactName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                         DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity);
  HRESULT GetContactDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                                DWORD* textLength);
  HRESULT SaveContactRecord(IDataBase* contacts, DWORD record, const ContactColumnEntry* pairs, DWORD count,
                            DWORD mode);

  // Favourites and shared folders (6.109). Callers hold the storage lock around each.
  HRESULT GetFavoriteFolders(const WCHAR* kind, WCHAR*** names, DWORD* count);
  LONG FindFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  LONG CreateFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  HRESULT RenameFavoriteFolder(const WCHAR* oldName, const WCHAR* newName, const WCHAR* kind);
  HRESULT DeleteFavoriteFolder(const WCHAR* kind, const WCHAR* name);
  HRESULT GetFavoriteFolderInfos(const WCHAR* kind, _tagFAVORITE_FOLDER_DATA_INFO** infos, DWORD* count);
  HRESULT NotifyFavoritesChanged();
  HRESULT AddPublicPath(const WCHAR* path);
  HRESULT GetPublicPaths(WCHAR*** paths, DWORD* count);
  HRESULT RemoveAllPublicPaths();

 private:
  static HRESULT StorageEventHandler(void* context, IEvent* event);
  static HRESULT StatusEventHandler(void* context, IEvent* event);
  static HRESULT SyncEventHandler(void* context, IEvent* event);
  static PFN_EVENT_HANDLER HandlerOf(int handler);
  void RegisterHandlers();
  void RemoveHandlers();
  // Drops the storage and the manager, and the library's process-wide state when this
  // document initialised it.
  void ReleaseStorage();
  // The contact filter and number index, under the views' and the storage's read lock.
  void RebuildContactLookups();
  // Raises a synchronisation when the account holds no SMS, call-log or contact record.
  void SynchronizeIfEmpty();
  std::atomic<LONG>* DirtyFlag(DWORD type);
  CDataBaseBuffer* Table(DWORD type) { return type == DOC_SOURCE_PROCESS_LOG ? m_pProcessLog.Get() : m_pActionLog.Get(); }
  LONG HelperIdCount(DWORD type);
  HRESULT BuildTable(DWORD type);

  IVantyxDocSink* m_pSink;
  std::u16string m_strAccount;
  std::string m_strProgramFolder;
  CServiceHelperLoader m_helper;
  platform::CriticalSection m_csViews;

  platform::ComPtr<IServiceStorageManager> m_pManager;
  platform::ComPtr<IServiceStorage> m_pStorage;
  LONG m_lInitResult = 1;
  std::atomic<LONG> m_bDirtyCallLog{0};
  std::atomic<LONG> m_bDirtySms{0};
  std::atomic<LONG> m_bDirtyContact{0};
  platform::ComPtr<CHashKeyStore> m_pContactIndex;
  platform::ComPtr<CDataBaseBuffer> m_pProcessLog;
  platform::ComPtr<CDataBaseBuffer> m_pActionLog;
  platform::ComPtr<CContactKeyFilter> m_pKeyFilter;
  platform::ComPtr<CImportExportFormatList> m_pFormatList;
  SYSTEMTIME m_stFilterStart{};
  SYSTEMTIME m_stFilterEnd{};
  BOOL m_bTimeFilter = FALSE;
  std::atomic<DWORD> m_dwSyncBits{0};
  std::atomic<BOOL> m_bOnline{FALSE};
  std::atomic<LONG> m_lPendingLogin{PENDING_NONE};
  std::atomic<LONG> m_lPendingSync{PENDING_NONE};
};
