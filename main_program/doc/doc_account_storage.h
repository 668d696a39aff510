// CDocAccountStorage: the logged-in account's storage as the document binds it (the
// storage library's process-wide initialisation, the storage manager and the account's
// storage), and what is opened on it: the record databases, the account setting store and
// the storage's cross-process lock.
//
// Threads and locks: bound and released on the GUI thread only. The record databases and
// the setting store are used under the storage's lock, which the caller takes through
// CStorageLockGuard or LockStorage (StorageLockMode::kRead, StorageLockMode::kWrite), after the views'
// lock when it takes both. CountRecords runs where the document holds the views' lock (asserted).
#pragma once

#include <string>

#include "account/storage_lock_wait.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/local_smart_store.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/doc/local_database.h"
#include "platform/sync/critical_section.h"

class CDocAccountStorage {
 public:
  // `waitSink` (may be null) outlives this object.
  explicit CDocAccountStorage(IStorageWaitSink* waitSink = nullptr) : m_lockWait(waitSink) {}
  ~CDocAccountStorage() { Release(); }
  CDocAccountStorage(const CDocAccountStorage&) = delete;
  CDocAccountStorage& operator=(const CDocAccountStorage&) = delete;

  // Releases what is bound, initialises the library and binds `account`'s storage. The
  // caller removes its event registrations from the old storage first.
  HRESULT Bind(const std::u16string& account);
  // Drops the storage and the manager, and the library's process-wide state when this
  // binding initialised it.
  void Release();

  // The bound storage without a reference (null when none is bound).
  IServiceStorage* Get() const { return m_pStorage.Get(); }
  // The bound storage with a reference for the caller, or null.
  IServiceStorage* GetStorage();

  // Types 0-2: a new proxy (one reference for the caller) of the account's database of
  // that kind, created first when `create` asks for it; null otherwise.
  CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type);
  HRESULT Lock(StorageLockMode mode) { return m_lockWait.Lock(m_pStorage.Get(), mode); }
  // Whether the bound database file was moved or removed since it was bound.
  bool DataBaseMoved() const { return m_pManager && m_pManager->DataBaseMoved(); }
  HRESULT Unlock(StorageLockMode mode) { return m_lockWait.Unlock(m_pStorage.Get(), mode); }

  // The SMS, call-log and contact records together, under `viewsLock` (held by the caller)
  // and the storage's read lock.
  DWORD CountRecords(platform::CriticalSection& viewsLock);

 private:
  platform::ComPtr<IServiceStorageManager> m_pManager;
  platform::ComPtr<IServiceStorage> m_pStorage;
  // ServiceStorageInitialize's answer: STORAGE_INIT_OK while this binding holds the library.
  enum : LONG { STORAGE_INIT_OK = 0, STORAGE_INIT_FAILED = 1 };
  LONG m_lInitResult = STORAGE_INIT_FAILED;
  CStorageLockWait m_lockWait;
};
