/*
 * Locks an account's storage and takes its setting document, releasing both on failure or Unlock.
 */
#include "main_program/startup/storage_access.h"

bool LockedAccount::Open(IServiceStorageManager* manager, const std::u16string& account, DWORD flags) {
  // Drops anything held before, so Open can be called again on the same holder.
  Unlock();
  if (!manager || FAILED(manager->GetStorage(account.c_str(), 0, m_storage.Put())) || !m_storage) return false;
  if (FAILED(m_storage->Lock(flags))) return false;
  // Recorded so that Unlock releases with the same flags it locked with.
  m_flags = flags;
  m_locked = true;
  if (!m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, m_setting.Put(), 0) || !m_setting) {
    Unlock();
    return false;
  }
  return true;
}

// Safe to repeat. Once unlocked it returns S_OK, and the document is dropped before the storage is
// unlocked.
HRESULT LockedAccount::Unlock() {
  m_setting = nullptr;
  if (!m_locked) return S_OK;
  m_locked = false;
  return m_storage->Unlock(m_flags);
}
