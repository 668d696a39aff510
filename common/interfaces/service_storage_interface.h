// IServiceStorage: one account's part of the database file, handed out by the storage
// manager. The slot order is shared by every module that loads the storage library.
#pragma once

#include "common/db/database.h"
#include "common/events/event_dispatcher.h"
#include "common/interfaces/storage_results.h"
#include "common/settings/smart_store.h"
#include "common/vocabulary/record_fields.h"

inline constexpr IID IID_IServiceStorage = platform::MakeGuid("{5C187DE4-A7DE-48C8-A87F-4ADCDEC7B6F6}");

// How Lock takes and Unlock releases a storage's lock; the same mode is passed to both.
// Crosses the library boundary as the DWORD of flags it stands for: 0x2, Unlock writes to
// the file before it releases; 0x4, Lock re-reads the file once it holds the mutex.
enum class StorageLockMode : DWORD {
  kRead = 0x1,    // neither: reads what this opener holds
  kFlush = 0x2,   // writes the file on unlock, no reload
  kReload = 0x4,  // re-reads the file on lock, writes nothing
  kWrite = 0x6,   // both: the writers' mode
};
static_assert(sizeof(StorageLockMode) == sizeof(DWORD));

constexpr bool LockFlushes(StorageLockMode mode) { return (static_cast<DWORD>(mode) & 0x2) != 0; }
constexpr bool LockReloads(StorageLockMode mode) { return (static_cast<DWORD>(mode) & 0x4) != 0; }

// The setting document's identifier for GetSetting.
inline constexpr DWORD SERVICE_STORAGE_SETTING_ACCOUNT = 0x10001;

struct IServiceStorage : IUnknown {
  // 3-6: the account's event dispatcher (see IEventDispatcher).
  virtual HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) = 0;
  virtual HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) = 0;
  virtual HRESULT Dispatch(IEvent* event) = 0;
  virtual BOOL IsEventRegistered(const WCHAR* name) = 0;
  // A new array (delete[] by the caller) with the document version.
  virtual HRESULT GetVersion(WCHAR** version) = 0;
  virtual HRESULT GetId(WCHAR** id) = 0;
  // Waits for the account mutex without a time limit. A failed Lock (a reload that fails
  // included) holds nothing: the caller does not Unlock. E_DATABASE_MOVED (from Unlock
  // too): the file is no longer the database at its name.
  virtual HRESULT Lock(StorageLockMode mode) = 0;
  // Releases the account mutex whatever it returns; a failure when the scope's changes did
  // not reach the file.
  virtual HRESULT Unlock(StorageLockMode mode) = 0;
  // The account name by the string out-convention of ISmartStore.
  virtual HRESULT GetName(WCHAR** buffer, DWORD* capacity) = 0;
  // 1 and the account's setting document (a new reference) for SERVICE_STORAGE_SETTING_ACCOUNT.
  virtual BOOL GetSetting(DWORD id, ISmartStore** setting, DWORD reserved) = 0;
  // 1 and the record database of a kind and index (a new reference), else 0.
  virtual BOOL GetDataBase(RECORD_KIND kind, RECORD_INDEX index, IDataBase** database, DWORD reserved) = 0;
  // S_OK; 1 when it exists; E_FAIL for an unknown kind.
  virtual HRESULT CreateDataBase(RECORD_KIND kind, RECORD_INDEX index) = 0;
  virtual HRESULT DeleteDataBase(RECORD_KIND kind, RECORD_INDEX index) = 0;
  virtual BOOL CheckPassword(const WCHAR* password) = 0;
  // The document is changed, not saved: callers hold Lock(kWrite) around it.
  virtual HRESULT ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) = 0;
  virtual BOOL Authorize(const WCHAR* accessCode) = 0;
  // The access code's length (16) with capacity 0; else the code copied without a
  // terminator and its length; -1 on failure.
  virtual LONG GetAccessCode(const WCHAR* password, WCHAR* buffer, DWORD capacity) = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};
