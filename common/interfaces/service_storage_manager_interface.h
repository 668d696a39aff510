// IServiceStorageManager: the accounts of one database file. The slot order is shared by
// every module that loads the storage library.
#pragma once

#include "common/interfaces/service_storage_interface.h"

inline constexpr IID IID_IServiceStorageManager = platform::MakeGuid("{4E5FFB05-EFDA-4528-BFEE-02A7DF5084A6}");

// GetStorage's flag: the account's mutex is taken with no wait, its documents loaded under
// it when they were not yet, and on S_OK the storage comes back locked as after
// Lock(kRead): the caller calls Unlock(kRead). When another holds the mutex nothing is
// waited for or held: E_STORAGE_HELD (storage_results.h). Whether the mutex is free is
// learnt by taking it, so no holder can come between a look and the take.
inline constexpr DWORD STORAGE_GET_TAKEN_AT_ONCE = 0x1;

struct IServiceStorageManager : IUnknown {
  // 3-6: the manager's event dispatcher (see IEventDispatcher).
  virtual HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) = 0;
  virtual HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) = 0;
  virtual HRESULT Dispatch(IEvent* event) = 0;
  virtual BOOL IsEventRegistered(const WCHAR* name) = 0;
  // S_OK; *version becomes a new array (delete[] by the caller) when the version can be read.
  virtual HRESULT GetVersion(WCHAR** version) = 0;
  virtual BOOL IsCurrentVersion() = 0;
  // Waits for the manager mutex without a time limit. Take it before any account's lock.
  // A failed Lock (a reload that fails included) holds nothing: the caller does not Unlock.
  // E_DATABASE_MOVED (from Unlock too): the file is no longer the database at its name.
  virtual HRESULT Lock(StorageLockMode mode) = 0;
  // Releases the manager mutex whatever it returns; a failure when the scope's changes did
  // not reach the file.
  virtual HRESULT Unlock(StorageLockMode mode) = 0;
  // S_OK; E_INVALIDARG for a null or unusable name or one already listed (any case).
  // Callers hold Lock(kWrite) around it.
  virtual HRESULT CreateStorage(const WCHAR* name) = 0;
  virtual HRESULT DeleteStorage(const WCHAR* name) = 0;
  virtual DWORD GetStorageCount() = 0;
  // The name of the account at `index` by the string out-convention of ISmartStore.
  virtual HRESULT GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) = 0;
  // `flags`: 0, or STORAGE_GET_TAKEN_AT_ONCE.
  virtual HRESULT GetStorage(const WCHAR* name, DWORD flags, IServiceStorage** storage) = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
  // Last, so that every slot before it keeps its place: makes the database file hold what
  // its redo log holds, then moves it with its log and journals into `folder` (null:
  // removes them), never over a database there. The manager holds no database after it,
  // whatever it returns. E_FAIL when another writer's transaction is open or the file
  // cannot move.
  virtual HRESULT MoveDataBase(const WCHAR* folder) = 0;
  // After MoveDataBase: 1 when the database file this manager opened was moved or removed
  // since (by this process or another), so that a program opens the database again at its
  // name; takes no mutex.
  virtual BOOL DataBaseMoved() = 0;
};
