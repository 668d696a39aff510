// Small holders for the login steps' storage work: an account storage locked for the
// length of a scope, and its setting document taken under that lock (a reload on Lock
// may replace the document, so it is taken afterwards).
#pragma once

#include <string>

#include "common/interfaces/service_storage_manager_interface.h"

// Readers lock with 1, writers with 6 (reload on Lock, write the file on Unlock).
inline constexpr DWORD kStorageReadLock = 1;
inline constexpr DWORD kStorageWriteLock = SERVICE_STORAGE_LOCK_RELOAD | SERVICE_STORAGE_LOCK_FLUSH;

class LockedAccount {
 public:
  LockedAccount() = default;
  ~LockedAccount() { Unlock(); }
  LockedAccount(const LockedAccount&) = delete;
  LockedAccount& operator=(const LockedAccount&) = delete;

  // The account's storage, locked with `flags`, and its setting document. False when the
  // storage is missing or cannot be locked, or the document is missing (nothing held then).
  bool Open(IServiceStorageManager* manager, const std::u16string& account, DWORD flags);
  HRESULT Unlock();

  IServiceStorage* Storage() const { return m_storage.Get(); }
  ISmartStore* Setting() const { return m_setting.Get(); }

 private:
  platform::ComPtr<IServiceStorage> m_storage;
  platform::ComPtr<ISmartStore> m_setting;
  DWORD m_flags = 0;
  bool m_locked = false;
};
