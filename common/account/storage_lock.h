// The one way to hold an account storage's lock for a scope: readers with 1, writers with 6
// (reload on lock, write the file on unlock). A lock is never held across a prompt, and a
// Lock that failed, which holds nothing, is never unlocked. In the main program, take the
// views' lock first.
#pragma once

#include "common/interfaces/service_storage_interface.h"

enum : DWORD {
  STORAGE_LOCK_READ = 1,
  STORAGE_LOCK_WRITE = SERVICE_STORAGE_LOCK_FLUSH | SERVICE_STORAGE_LOCK_RELOAD,
};

class CStorageLockGuard {
 public:
  // Locks `storage` (may be null: then nothing is locked and Result() is E_FAIL).
  CStorageLockGuard(IServiceStorage* storage, DWORD flags) : m_pStorage(storage), m_dwFlags(flags) {
    m_hr = m_pStorage ? m_pStorage->Lock(flags) : E_FAIL;
  }
  ~CStorageLockGuard() {
    if (SUCCEEDED(m_hr)) m_pStorage->Unlock(m_dwFlags);
  }
  CStorageLockGuard(const CStorageLockGuard&) = delete;
  CStorageLockGuard& operator=(const CStorageLockGuard&) = delete;

  HRESULT Result() const { return m_hr; }
  bool Locked() const { return SUCCEEDED(m_hr); }

 private:
  IServiceStorage* m_pStorage;
  DWORD m_dwFlags;
  HRESULT m_hr;
};
