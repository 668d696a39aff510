// IAccountDocument: the settings pages' way into the account they edit, the program's
// document (CVantyxDoc, CFerrimontDoc) behind a port. Threads: the GUI thread only. The
// shared-folder operations take no lock of their own; the pages hold the account's lock
// (LockStorage, through settings::CAccountSettingLock) around them.
#pragma once

#include "common/interfaces/service_storage_interface.h"
#include "common/settings/local_smart_store.h"

class IAccountDocument {
 public:
  virtual ~IAccountDocument() = default;

  // Binds the account the pages edit when none is bound yet; false when the database
  // holds no account.
  virtual bool BindAccount() = 0;
  // The bound account with one added reference, or null.
  virtual IServiceStorage* GetStorage() = 0;
  // The bound account's Lock and Unlock, taken as the document takes its own, so that a
  // wait for another holder shows; E_FAIL without an account.
  virtual HRESULT LockStorage(StorageLockMode mode) = 0;
  virtual HRESULT UnlockStorage(StorageLockMode mode) = 0;

  // The paths of the shared (enabled) folders: a new array of new texts, freed by the
  // caller with delete[]; null and 0 when there is none.
  virtual HRESULT GetSharedFolders(WCHAR*** paths, DWORD* count) = 0;
  // Every folder no longer shared.
  virtual HRESULT DisableAllSharedFolders() = 0;
  // Shares the folder: a listed one again, or a new entry.
  virtual HRESULT AddSharedFolder(const WCHAR* path) = 0;
};
