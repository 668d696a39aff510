/*
 * Binds one account's service storage and opens that account's record databases. Bind always calls
 * Release first. It then initialises the storage library with the app-data folder, gets the
 * manager, and asks the manager for the account's storage; any failed step returns at once.
 * Release clears both pointers, and it undoes the library initialisation only when m_lInitResult
 * shows this binding made it. OpenLocalDataBase maps a source type to a record kind and wraps that
 * kind's database in a new proxy, which CountRecords attaches and sums over the three kinds.
 */
#include "main_program/doc/doc_account_storage.h"

#include <memory>
#include <new>
#include <optional>

#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "main_program/doc/vantyx_doc_sink.h"

using platform::ComPtr;

namespace {

// Only the three document source types map to a record kind; any other type gives nullopt, and
// OpenLocalDataBase then returns null.
std::optional<RECORD_KIND> KindOf(DWORD type) {
  switch (type) {
    case DOC_SOURCE_SMS:
      return RECORD_KIND_SMS;
    case DOC_SOURCE_CALL_LOG:
      return RECORD_KIND_CALL_LOG;
    case DOC_SOURCE_CONTACT:
      return RECORD_KIND_CONTACT;
    default:
      return std::nullopt;
  }
}

}  // namespace

void CDocAccountStorage::Release() {
  m_pStorage.Reset();
  m_pManager.Reset();
  if (m_lInitResult == STORAGE_INIT_OK) {
    CallServiceStorageUninitialize();
    // Putting back the failed value makes a later Release, or the destructor after it, skip the
    // uninitialize call.
    m_lInitResult = STORAGE_INIT_FAILED;
  }
}

HRESULT CDocAccountStorage::Bind(const std::u16string& account) {
  Release();
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return E_FAIL;
  // GetAppDataFolder hands over a new[] array, and the unique_ptr frees it on every return below.
  std::unique_ptr<WCHAR[]> ownedFolder(folder);
  m_lInitResult = CallServiceStorageInitialize(folder);
  if (m_lInitResult != STORAGE_INIT_OK) return E_FAIL;
  ComPtr<IServiceStorageManager> manager;
  if (CallServiciceStorageGetManager(manager.Put()) != 0 || !manager) return E_FAIL;
  m_pManager = manager;
  ComPtr<IServiceStorage> storage;
  HRESULT hr = m_pManager->GetStorage(account.c_str(), 0, storage.Put());
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  m_pStorage = storage;
  return S_OK;
}

IServiceStorage* CDocAccountStorage::GetStorage() {
  // Adds a reference before handing out the raw pointer, so the caller owns one; Get gives the
  // same pointer without it.
  if (m_pStorage) m_pStorage->AddRef();
  return m_pStorage.Get();
}

CLocalDataBase* CDocAccountStorage::OpenLocalDataBase(BOOL create, DWORD type) {
  const std::optional<RECORD_KIND> kind = KindOf(type);
  if (!kind || !m_pStorage) return nullptr;
  ComPtr<IDataBase> database;
  if (!m_pStorage->GetDataBase(*kind, RECORD_DATABASE_INDEX, database.Put(), 0) || !database) {
    if (!create) return nullptr;
    if (FAILED(m_pStorage->CreateDataBase(*kind, RECORD_DATABASE_INDEX))) return nullptr;
    if (!m_pStorage->GetDataBase(*kind, RECORD_DATABASE_INDEX, database.Put(), 0) || !database) return nullptr;
  }
  return new (std::nothrow) CLocalDataBase(database.Get());
}

DWORD CDocAccountStorage::CountRecords(platform::CriticalSection& viewsLock) {
  viewsLock.AssertHeld();
  DWORD total = 0;
  for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CALL_LOG, DOC_SOURCE_CONTACT}) {
    // Attach takes over the proxy's creation reference, so each proxy is released at the end of
    // its pass; a kind with no database adds nothing.
    ComPtr<CLocalDataBase> database = ComPtr<CLocalDataBase>::Attach(OpenLocalDataBase(FALSE, type));
    if (database) total += database->GetRecordCount();
  }
  return total;
}
