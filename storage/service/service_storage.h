// CServiceStorage: one account's part of the database file. Inside the file an account
// is the directory named by the account (AccountDirectoryName below):
//   <account>\ServiceStorageSetting.xml   the account's setting document
//   <account>\<kind directory>\<kind>-<n> the table stream of record database n of a kind
// The account mutex "Global\ServiceStorage-Vantyx-<account>" serialises every process
// and thread that works on the account; the dispatcher named by the account carries
// its events. The dispatcher (its listener thread and named events) starts when the
// account's events are first used here (a handler added, an event raised), and the mutex
// and the documents when the account is first used (Load): an account a process only
// lists costs it no thread, no event, no descriptor and no read of its documents.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/interfaces/service_storage_interface.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/mutex.h"
#include "platform/sync/thread_annotations.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/streams/file_storage.h"
#include "storage/service/service_authorization.h"
#include "storage/service/service_storage_setting.h"
#include "storage/service/storage_mutex.h"

inline constexpr const WCHAR* kAccountSettingStream = u"ServiceStorageSetting.xml";

class CServiceStorage final : public IServiceStorage {
 public:
  // Reference count 1, nothing open; null when out of memory.
  static CServiceStorage* Create();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override;

  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;
  HRESULT GetVersion(WCHAR** version) override;
  HRESULT GetId(WCHAR** id) override;
  // Lock holds the account mutex past its return when it succeeds (S_OK, 0), until Unlock.
  // It, Reload and Load wait for the account mutex: never under a manager's m_cs.
  HRESULT Lock(StorageLockMode mode) override TRY_ACQUIRE(0, m_hMutex)
      EXCLUDES(m_cs, CManagerSectionRole::managerSection);
  HRESULT Unlock(StorageLockMode mode) override RELEASE(m_hMutex) EXCLUDES(m_cs);
  HRESULT GetName(WCHAR** buffer, DWORD* capacity) override;
  BOOL GetSetting(DWORD id, ISmartStore** setting, DWORD reserved) override;
  BOOL GetDataBase(RECORD_KIND kind, RECORD_INDEX index, IDataBase** database, DWORD reserved) override;
  HRESULT CreateDataBase(RECORD_KIND kind, RECORD_INDEX index) override;
  HRESULT DeleteDataBase(RECORD_KIND kind, RECORD_INDEX index) override;
  BOOL CheckPassword(const WCHAR* password) override;
  HRESULT ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) override;
  BOOL Authorize(const WCHAR* accessCode) override;
  LONG GetAccessCode(const WCHAR* password, WCHAR* buffer, DWORD capacity) override;
  HRESULT Reload() override EXCLUDES(m_cs, CManagerSectionRole::managerSection);
  HRESULT Flush() override;

  // Opens the account `name` whose directory is `storage`, with the document version
  // `version`: Bind, then Load. The first failing step's error; the storage is then partly open.
  HRESULT InitData(const WCHAR* name, IFileStorage* storage, const WCHAR* version)
      EXCLUDES(m_cs, CManagerSectionRole::managerSection);
  // Names the account and its directory, and reads nothing: an account a process only
  // lists costs it no descriptor and no read of its documents.
  HRESULT Bind(const WCHAR* name, IFileStorage* storage, const WCHAR* version);
  // Makes the account's mutex and reads its documents under it, once (what a dead holder
  // left half written is rolled back when its mutex is taken abandoned). S_OK once loaded;
  // a failure leaves the storage bound and not loaded, and *unreadable (optional) tells
  // whether the account's documents were read and did not open (rather than the mutex or
  // memory failing, which a later load may get past).
  HRESULT Load(bool* unreadable = nullptr) EXCLUDES(m_cs, CManagerSectionRole::managerSection);
  // Load, with the account mutex taken at once or not at all (the take is the look: no
  // holder can come between): S_OK holds it past the return as Lock(kRead) does, until
  // Unlock(kRead), the documents read under that hold when they were not yet (a dead
  // writer's scope rolled back at the take, as at every first take); E_STORAGE_HELD when
  // another thread or process holds it, nothing waited for or held, and not loaded.
  // (Not annotated as a take: its caller, the manager, hands the hold on to its own caller.)
  HRESULT LoadTakenAtOnce(bool* unreadable) EXCLUDES(m_cs, CManagerSectionRole::managerSection);
  bool Loaded() const { return m_bLoaded.load(); }
  // Flush for the manager's flush: the setting document is saved only when this opener
  // changed it since it last read or saved it, so that a change another process saved
  // under the account mutex alone is not overwritten with this opener's older copy.
  HRESULT FlushChanges();
  // The account name as given when opened.
  const std::u16string& Name() const { return m_name; }
  // Whether the process still uses the account, for its manager, which holds `references`
  // of the references to it: kKept once its events are in use or a database of it was
  // opened (handlers and handed-out databases live on it); kBusy while another reference
  // to it or to its setting document is held, or a change of the document is not saved;
  // else kIdle, and letting it go loses nothing (a later first use loads it again).
  enum class Use { kIdle, kBusy, kKept };
  Use InUse(LONG references);
  LONG References() const { return m_cRef.Value(); }

 private:
  struct DATABASE_ENTRY {
    DWORD dwIndex = 0;
    std::u16string file;
    std::optional<std::u16string> type;  // set by CreateDataBase only
    platform::ComPtr<IDataBase> pDataBase;  // null until first asked for
  };
  struct KIND_ENTRY {
    DWORD dwKind = 0;
    std::u16string type;
    platform::ComPtr<IFileStorage> pStorage;
    std::u16string directory;
    std::vector<DATABASE_ENTRY> databases;
  };

  CServiceStorage() = default;
  ~CServiceStorage();

  void ReleaseAll();
  // Starts the dispatcher with the account's own handlers, once; the first failure.
  HRESULT StartListening() EXCLUDES(m_cs);
  // Load's steps under m_loadLock; `keep`: as LoadTakenAtOnce.
  HRESULT LoadOnce(bool* unreadable, bool keep) EXCLUDES(m_cs);
  HRESULT LoadSteps(bool* documents, bool keep) EXCLUDES(m_cs);
  // ReadDocuments with the mutex taken; *documents set, as the documents were read.
  HRESULT ReadDocumentsTaken(bool* documents) REQUIRES(m_hMutex) EXCLUDES(m_cs);
  // Lock(kRead) with the mutex taken at once or not at all, for a loaded storage.
  HRESULT LockAtOnce() TRY_ACQUIRE(0, m_hMutex) EXCLUDES(m_cs);
  HRESULT ReloadSteps() REQUIRES(m_cs);
  // The setting, the sub-storages and the authorization, read with the mutex held.
  HRESULT ReadDocuments() REQUIRES(m_cs);
  // Loads the setting document into m_pSetting (left null when it fails); a damaged one
  // is traced with the account's name.
  HRESULT OpenSetting() REQUIRES(m_cs);
  HRESULT InitSubStorages() REQUIRES(m_cs);
  HRESULT ReadDataBaseList(KIND_ENTRY* entry) REQUIRES(m_cs);
  HRESULT CreateServiceAuthorization() REQUIRES(m_cs);
  HRESULT OpenDataBase(KIND_ENTRY& entry, DATABASE_ENTRY& database);
  HRESULT CreateDataBaseSteps(DWORD kind, DWORD index) REQUIRES(m_cs);
  BOOL CheckPasswordLocked(const WCHAR* password) REQUIRES(m_cs);
  KIND_ENTRY* FindKind(DWORD kind) REQUIRES(m_cs);
  // Waits up to timeoutMs for the account mutex; the wait's result.
  DWORD WaitMutex(DWORD timeoutMs) EXCLUDES(m_cs);
  // Waits for it and opens the lock scope, as Lock does; false when the wait failed.
  bool TakeMutex() TRY_ACQUIRE(true, m_hMutex) EXCLUDES(m_cs);
  // Opens the lock scope of a take; `own`: the hold is Lock's (m_qwScopeEntry).
  void EnterScope(bool own) REQUIRES(m_hMutex);
  // Lock once the mutex is taken: a failure leaves it to Lock to let the mutex go. (A
  // function that may take a lock is not analysed by clang; what it does once taken is.)
  HRESULT LockTaken(StorageLockMode mode) REQUIRES(m_hMutex) EXCLUDES(m_cs);
  // As TakeMutex for the handlers: also false once the storage is being destroyed, so
  // that a handler waiting for a holder elsewhere lets the destructor go on.
  bool TakeMutexForHandler() TRY_ACQUIRE(true, m_hMutex) EXCLUDES(m_cs);
  // Ends the lock scope (writing back what it held) and releases the account mutex.
  HRESULT ReleaseMutex() RELEASE(m_hMutex) EXCLUDES(m_cs);
  // An Unlock without the mutex (no Lock took it): to the analysis, what its caller counts
  // as held is let go; nothing is.
  void NoMutexHeld() RELEASE(m_hMutex) NO_THREAD_SAFETY_ANALYSIS {}
  // The engine's change token of the file (block_storage.h, GetChangeToken); 0: none.
  UINT64 ChangeToken() REQUIRES(m_cs);
  // Whether what this opener read is still what the file holds: the change token is
  // the one it recorded, and the documents are open.
  bool ViewCurrentLocked() REQUIRES(m_cs);
  // Records that the documents were just read whole under the account mutex.
  void NoteReadLocked() REQUIRES(m_hMutex, m_cs);

  static HRESULT StorageEventHandler(void* context, IEvent* event);
  static HRESULT KindHandler(void* context, IEvent* event);

  platform::RefCount m_cRef;
  CEventDispatcher m_dispatcher;
  platform::Mutex m_listenLock ACQUIRED_BEFORE(m_cs);  // StartListening
  // Load; taken before the account mutex and m_cs.
  platform::Mutex m_loadLock ACQUIRED_BEFORE(m_hMutex, m_cs);
  // The mutex is made and the documents were read whole once (Load).
  std::atomic<bool> m_bLoaded{false};
  // The dispatcher has its name and the account's own handlers. Set under m_cs.
  std::atomic<bool> m_bListening{false};
  // The account mutex; taken before m_cs. It, the directory and the name are set by Bind
  // and Load under m_cs before the account is used, and only read while it is.
  std::unique_ptr<CStorageMutex> m_hMutex ACQUIRED_BEFORE(m_cs);
  platform::ComPtr<IFileStorage> m_pFileStorage;
  platform::ComPtr<CServiceStorageSetting> m_pSetting GUARDED_BY(m_cs);
  std::u16string m_name;
  std::vector<KIND_ENTRY> m_kinds GUARDED_BY(m_cs);
  platform::ComPtr<IServiceAuthorization> m_pAuthorization GUARDED_BY(m_cs);
  // The file's change token under the account mutex after this opener last read the
  // documents, or after its own last commit; 0: what it holds may differ from the file.
  // Lock(kReload) reads them again only when the token moved.
  UINT64 m_qwReadToken GUARDED_BY(m_cs) = 0;
  // CLockScope::OutermostEntry() when this opener's Lock took the mutex; 0 for a hold that
  // nests in another on its thread, or that did not come through Lock. Only the mutex's
  // holder touches it.
  uint64_t m_qwScopeEntry GUARDED_BY(m_hMutex) = 0;
  // The setting document's revision that the authorization and the kinds were built from.
  uint64_t m_qwBuiltRevision GUARDED_BY(m_cs) = 0;
  platform::ComPtr<IBlockCache> m_pCache GUARDED_BY(m_cs);  // the file's block cache; null: no token
  std::u16string m_version GUARDED_BY(m_cs);
  // The object's state between threads of this process (callers and the listener); taken
  // only while the account mutex is held or not waited for, never the other way round.
  platform::CriticalSection m_cs;
  // Set by the destructor before it stops the listener.
  std::atomic<bool> m_bClosing{false};
  // A scope of this opener did not reach the file (its Unlock failed): the next Lock reads
  // the documents again.
  std::atomic<bool> m_bUndone{false};
};

// Opens an account's setting document from its directory, with the document version.
// E_DOCUMENT_DAMAGED when the document is empty or does not parse; *setting is then
// left as it was.
HRESULT OpenServiceStorageSetting(IFileStorage* storage, const WCHAR* version,
                                  platform::ComPtr<CServiceStorageSetting>* setting);

// The longest account name in characters. The name is part of the names of the account's
// named objects ("Global\EventDistacher-<account>-<event>"): half the longest object name
// leaves room for the rest of such a name, and twice the 256 characters the account forms
// take.
inline constexpr size_t kMaxAccountName = platform::kMaxObjectName / 2;

// Whether a name may name an account: not empty, no storage path separator, at most
// kMaxAccountName characters.
bool IsValidAccountName(const WCHAR* name);

// The name of the account's directory in the database's root storage: the account name
// when it fits an entry name (MAX_ENTRY_NAME_LENGTH), else its shortened form
// (platform/fs/fit_name.h), whose digest folds A-Z as entry names compare. Every account
// that fitted keeps its directory; empty when the digest cannot be made.
std::u16string AccountDirectoryName(const WCHAR* account);

// Creates the files of a new account in the database's root storage: the directory, its
// setting document from the account template, and the kind directories listed in it.
HRESULT CreateServiceStorageFiles(IFileStorage* root, const WCHAR* name, const WCHAR* version);
// Removes what CreateServiceStorageFiles made for `name` (the kind directories, the setting
// document, the directory), for a creation that failed; whatever is missing is passed over.
void RemoveServiceStorageFiles(IFileStorage* root, const WCHAR* name);
