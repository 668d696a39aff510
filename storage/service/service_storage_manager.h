// CServiceStorageManager: the accounts of one database file. The manager document
// "ServiceStorageManagerSetting.xml" in the root storage lists them:
//   setting/version               document version ("1.2" in a new database)
//   setting/storages/@id_max      the highest account number given so far
//   setting/storages/storage      one per account: @id (its number), dir (its name)
// The mutex "Global\ServiceManagerStorage-Vantyx" serialises every process that reads or
// changes the list; it is always taken before any account's mutex and before m_cs, and no
// account's mutex is waited for under m_cs (but that of the account a create makes). The
// lock annotations state this order and what m_cs guards; scripts/check-lock-order has
// clang's analysis hold the code to them.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/streams/file_stream.h"
#include "platform/sync/thread_annotations.h"
#include "storage/engine/streams/file_system.h"
#include "storage/service/account_marks.h"
#include "storage/service/service_storage.h"
#include "storage/service/storage_mutex.h"

inline constexpr const WCHAR* kManagerSettingStream = u"ServiceStorageManagerSetting.xml";

// The most accounts a database lists: an opener opens no more than these of a longer list
// (one written by hand), and CreateStorage refuses another with E_TOO_MANY_ACCOUNTS. Each
// user's creates are bounded first, by kAccountsPerMember (account_marks.h): this is 16
// users at that limit, so a household's members together never reach it through the
// library. An account that a process only lists holds nothing; one it uses holds one
// descriptor (its mutex) while it is in use (LetUnusedAccountsGo), more once its events
// are used, and no thread.
inline constexpr size_t kMaxAccounts = 16 * 1024;

// The descriptors a create must be able to have before it starts: the one the new account
// keeps (its mutex) and those it uses on the way (a journal, the folders it syncs), with room.
inline constexpr size_t kCreateDescriptors = 8;

// The manager's critical section: held only through its Hold, which holds
// CManagerSectionRole::managerSection with it, so that the analysis refuses a wait for a storage
// mutex under it (storage_mutex.h). A plain AutoLock does not take it.
class CAPABILITY("mutex") CManagerSection {
 public:
  class SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(CManagerSection& section) ACQUIRE(section, CManagerSectionRole::managerSection)
        : m_lock(section.m_cs) {}
    ~Hold() RELEASE() {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    platform::AutoLock m_lock;
  };

  // Asserts that the calling thread holds the section.
  void AssertHeld() const ASSERT_CAPABILITY(this) { m_cs.AssertHeld(); }

 private:
  platform::CriticalSection m_cs;
};

class CServiceStorageManager final : public IServiceStorageManager {
 public:
  // Reference count 1, nothing open; null when out of memory.
  static CServiceStorageManager* Create();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override;

  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;
  HRESULT GetVersion(WCHAR** version) override;
  BOOL IsCurrentVersion() override;
  // Lock holds the manager mutex past its return when it succeeds (S_OK, 0), until Unlock.
  HRESULT Lock(StorageLockMode mode) override TRY_ACQUIRE(0, m_hMutex) EXCLUDES(m_cs);
  HRESULT Unlock(StorageLockMode mode) override RELEASE(m_hMutex) EXCLUDES(m_cs);
  HRESULT CreateStorage(const WCHAR* name) override;
  HRESULT DeleteStorage(const WCHAR* name) override;
  DWORD GetStorageCount() override;
  HRESULT GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) override;
  // Both wait for accounts' mutexes: never under m_cs.
  HRESULT GetStorage(const WCHAR* name, DWORD flags, IServiceStorage** storage) override EXCLUDES(m_cs);
  HRESULT Reload() override EXCLUDES(m_cs);
  // Reads the account list again, then reloads every account; the caller holds the manager mutex.
  HRESULT ReloadList() REQUIRES(m_hMutex) EXCLUDES(m_cs);
  HRESULT Flush() override;
  HRESULT MoveDataBase(const WCHAR* folder) override;
  BOOL DataBaseMoved() override;

  // Opens the database file at `path` (UTF-16) and lists the accounts it holds (see
  // LoadStorages); each is opened at its first GetStorage. E_DOCUMENT_DAMAGED when the
  // manager document is empty or does not parse.
  HRESULT InitData(const WCHAR* path);

 private:
  CServiceStorageManager() = default;
  ~CServiceStorageManager();

  void ReleaseAll();
  HRESULT InitDataSteps(const WCHAR* path);
  HRESULT LoadSetting() REQUIRES(m_cs);
  HRESULT LoadStorages() REQUIRES(m_cs);
  HRESULT CreateStorageSteps(const WCHAR* name) REQUIRES(m_cs);
  // The account's files, its entry numbered `number` in the document and its storage in
  // the list; what a failure leaves is taken back by TakeAccountBack (all or nothing).
  HRESULT AddAccount(const WCHAR* name, UINT number) REQUIRES(m_cs);
  void TakeAccountBack(const WCHAR* name) REQUIRES(m_cs);
  // Binds the account `name` to its directory in `root` (CServiceStorage::Bind), read
  // under the file-wide lock.
  static HRESULT BindAccount(CFileSystem* root, const WCHAR* name, const WCHAR* version,
                             platform::ComPtr<CServiceStorage>* bound);
  // An account of the list: its name as the document gives it, and its storage once it
  // was first asked for (GetStorage).
  struct ACCOUNT_ENTRY {
    std::u16string name;
    platform::ComPtr<CServiceStorage> storage;
  };
  ACCOUNT_ENTRY* FindStorage(const WCHAR* name) REQUIRES(m_cs);
  // The name as entry names compare: A-Z folded.
  static std::u16string FoldedName(const std::u16string& name);
  // Whether an account has the name: opened, in `listed` (the document's entries), or a
  // directory of the root storage.
  bool IsNameTaken(const WCHAR* name, const std::vector<LISTED_ACCOUNT>& listed) REQUIRES(m_cs);
  // The entries of the account list with a usable name, with their keys; *walked, when
  // asked for, counts every entry, named or not.
  std::vector<LISTED_ACCOUNT> ListedEntries(size_t* walked = nullptr) REQUIRES(m_cs);
  // Who made which account (account_marks.h); none when the file's name is not known.
  std::optional<CAccountMarks> Marks();
  // The accounts listed, without letting any go; the list is read again when stale.
  DWORD CountAccounts() EXCLUDES(m_cs);
  // Lets go of each account GetStorage handed out that the process no longer uses
  // (CServiceStorage::InUse), but `keep`: its mutex, its documents and its directory are
  // closed, and its next GetStorage loads it again, rolling back what a dead writer left, as
  // a first use does. Not inside a lock scope of the calling thread, whose commit may
  // still carry the account's writes. What is let go goes to *released, to be destroyed
  // without m_cs. The caller holds m_cs.
  void LetUnusedAccountsGo(const CServiceStorage* keep, std::vector<platform::ComPtr<CServiceStorage>>* released)
      REQUIRES(m_cs);
  // After a create, once the calling thread has no lock scope open (its commit carries the
  // new account): lets go of what it no longer uses, but the account just made. Without m_cs.
  void LetGoOnceCreated() EXCLUDES(m_cs);
  // Waits for the manager mutex and opens the lock scope, as Lock does; false when the
  // wait failed.
  bool TakeMutex() TRY_ACQUIRE(true, m_hMutex) EXCLUDES(m_cs);
  // Lock once the mutex is taken: a failure leaves it to Lock to let the mutex go. (A
  // function that may take a lock is not analysed by clang; what it does once taken is.)
  HRESULT LockTaken(StorageLockMode mode) REQUIRES(m_hMutex) EXCLUDES(m_cs);
  // An Unlock without the mutex (no Lock took it): to the analysis, what its caller counts
  // as held is let go; nothing is.
  void NoMutexHeld() RELEASE(m_hMutex) NO_THREAD_SAFETY_ANALYSIS {}

  static HRESULT StorageEventHandler(void* context, IEvent* event);

  platform::RefCount m_cRef;
  CEventDispatcher m_dispatcher;
  // Taken before m_cs: a holder of m_cs never waits for it, since its holder may be waiting
  // for m_cs.
  std::unique_ptr<CStorageMutex> m_hMutex ACQUIRED_BEFORE(m_cs);
  platform::ComPtr<CFileStream> m_pFileStream;
  platform::ComPtr<CFileSystem> m_pRootStorage;
  platform::ComPtr<CServiceStorageManagerSetting> m_pSetting GUARDED_BY(m_cs);
  std::vector<ACCOUNT_ENTRY> m_storages GUARDED_BY(m_cs);
  // The storages GetStorage handed out or CreateStorage made, that may be let go once unused
  // (LetUnusedAccountsGo).
  std::vector<platform::ComPtr<CServiceStorage>> m_handedOut GUARDED_BY(m_cs);
  // A create made an account since the last let-go (LetGoOnceCreated): the account it made
  // (compared, never used: it may be gone by then).
  bool m_bLetGoOwed GUARDED_BY(m_cs) = false;
  const CServiceStorage* m_pCreated GUARDED_BY(m_cs) = nullptr;
  // Accounts whose documents did not open at their load (FoldedName): left out of the list.
  std::unordered_set<std::u16string> m_unreadable GUARDED_BY(m_cs);
  // Set on the listener thread when an account was created; applied by GetStorageCount.
  std::atomic<bool> m_bStale{false};
  // A scope of this opener did not reach the file (its Unlock failed): the next Lock reads
  // the account list and documents again.
  std::atomic<bool> m_bUndone{false};
  // The object's state between threads of this process; taken only while the manager
  // mutex is held or not waited for.
  CManagerSection m_cs;
};
