// CFerrimontDoc: the file transfer program's one document. It holds no file content; it is
// the settings pages' way into the shared database (their IAccountDocument): it opens the
// process-wide storage manager, binds the account marked as the default login, hands out a
// setting store over that account's setting document and keeps the account's shared
// folders there.
//
// Threads: the GUI thread only. The shared-folder operations take no lock of their own; the
// pages hold the storage's lock (LockStorage) where they need one.
#pragma once

#include "account/account_document.h"
#include "account/storage_lock_wait.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/local_smart_store.h"

class CFerrimontDoc final : public IAccountDocument {
 public:
  // `waitSink` (may be null) outlives the document: LockStorage tells it a wait for
  // another holder of the account's lock.
  explicit CFerrimontDoc(IStorageWaitSink* waitSink = nullptr) : m_lockWait(waitSink) {}
  // Ends the storage library's process-wide state, then drops the account and the manager.
  ~CFerrimontDoc() override;
  CFerrimontDoc(const CFerrimontDoc&) = delete;
  CFerrimontDoc& operator=(const CFerrimontDoc&) = delete;

  // Initialises the storage library on the data folder's database and takes its manager;
  // without a data folder or a database the manager stays null.
  void OpenStorageManager();
  // Binds the first account (in the manager's order) whose @login_default is non-zero,
  // reading it under Lock(kRead). True also without a manager and when no account is marked;
  // false for a database without accounts. A failing call ends the walk.
  bool FindDefaultStorage();
  // With no account bound: OpenStorageManager, then FindDefaultStorage.
  bool BindAccount() override;

  // The bound account with one added reference, or null. GetStorage and LockStorage open
  // the database again at its name first, and bind the default account there, when the
  // file was moved or removed under the program (an install replaced it).
  IServiceStorage* GetStorage() override;
  // Lock and Unlock of the bound account; E_FAIL without one.
  HRESULT LockStorage(StorageLockMode mode) override;
  HRESULT UnlockStorage(StorageLockMode mode) override;

  // The paths of the shared (enabled) folders: a new array of new texts, freed by the
  // caller with delete[]; null and 0 when there is none. E_INVALIDARG for a null
  // out-parameter, E_FAIL without a bound account, E_OUTOFMEMORY.
  HRESULT GetSharedFolders(WCHAR*** paths, DWORD* count) override;
  // Marks every folder as not shared and saves; with no folder nothing is written or
  // saved. The first failing write's result, else the save's.
  HRESULT DisableAllSharedFolders() override;
  // Shares the folder: a listed one (paths compare exactly, as Linux names differ in case)
  // is enabled again when it was not shared, else a new item takes the id held in @max_id,
  // which grows by one; then the document is saved. One trailing '/' is dropped, but "/"
  // stays "/". The new item's send name is the last component ("/" for the root). The
  // first failing step's result; what was written before it stays in the document.
  HRESULT AddSharedFolder(const WCHAR* path) override;

 private:
  void BindAgainIfMoved();

  platform::ComPtr<IServiceStorageManager> m_pStorageManager;
  platform::ComPtr<IServiceStorage> m_pAccountStorage;
  CStorageLockWait m_lockWait;
};
