/*
 * Gives the settings pages their way into the shared account database. The document opens the
 * process-wide storage manager, then walks its accounts for the one whose login-default flag is
 * set, and keeps that account as the bound storage. GetStorage and LockStorage first check whether
 * the database was moved; if it was, they drop both references and bind again. The shared-folder
 * operations read and write the bound account's folder list through a setting store and save only
 * after their writes succeed. A folder item holds a decimal key, a path, a send name and a disable
 * flag.
 */
#include "transfer_program/shell/ferrimont_doc.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "transfer_program/shell/program_folders.h"

using platform::ComPtr;

namespace {

// The keys of the folder list, in document order.
std::vector<std::u16string> FolderKeys(ISmartStore* setting) {
  // The walk reuses one OutText for every item; Str() copies each key out before the next call
  // overwrites it.
  std::vector<std::u16string> keys;
  OutText key;
  for (BOOL more = setting->GetFirstItem(SETTING_FOLDERS, nullptr, &key.pszText, &key.cchText); more;
       more = setting->GetNextItem(&key.pszText, &key.cchText))
    keys.push_back(key.Str());
  return keys;
}

// *path is written only on success, so a failed read leaves the caller's text as it was.
HRESULT ReadPath(ISmartStore* setting, const std::u16string& key, std::u16string* path) {
  OutText text;
  HRESULT hr = setting->GetStringAt(SETTING_FOLDER_PATH, nullptr, key.c_str(), &text.pszText, &text.cchText);
  if (SUCCEEDED(hr)) *path = text.Str();
  return hr;
}

// The texts as a new array of new texts; null for none.
HRESULT HandOut(const std::vector<std::u16string>& texts, WCHAR*** out, DWORD* count) {
  // An empty list writes nothing, so the caller's own null and 0 stand; GetSharedFolders sets them
  // first for this reason.
  if (texts.empty()) return S_OK;
  // The array is value-initialised to nulls, so a failed copy can free exactly the entries made
  // before it, and the unique_ptr frees the array itself.
  std::unique_ptr<WCHAR*[]> array(new (std::nothrow) WCHAR*[texts.size()]());
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = platform::WStrDup(std::u16string_view(texts[i]));
    if (!array[i]) {
      for (size_t j = 0; j < i; ++j) delete[] array[j];
      return E_OUTOFMEMORY;
    }
  }
  *out = array.release();
  *count = DWORD(texts.size());
  return S_OK;
}

}  // namespace

// The library's process-wide state is ended before the two references are dropped.
CFerrimontDoc::~CFerrimontDoc() {
  // The library's manager is reference-counted: the two held here stay valid until dropped.
  CallServiceStorageUninitialize();
  m_pAccountStorage.Reset();
  m_pStorageManager.Reset();
}

void CFerrimontDoc::OpenStorageManager() {
  WCHAR* folder = nullptr;
  if (!GetDataFolder(&folder)) return;
  const std::unique_ptr<WCHAR[]> owned(folder);
  // A non-zero result is a failure; the manager stays null and FindDefaultStorage then binds
  // nothing.
  if (CallServiceStorageInitialize(folder) != 0) return;
  ComPtr<IServiceStorageManager> manager;
  if (CallServiciceStorageGetManager(manager.Put()) != 0) return;
  m_pStorageManager = manager;
}

bool CFerrimontDoc::FindDefaultStorage() {
  // With no manager the caller still gets true; nothing is bound and GetStorage answers null.
  if (!m_pStorageManager) return true;
  if (m_pStorageManager->GetStorageCount() == 0) return false;
  std::vector<std::u16string> names;
  (void)ListedAccountNames(m_pStorageManager.Get(), &names);  // every name it gave, a refused one passed over
  for (const std::u16string& name : names) {
    ComPtr<IServiceStorage> storage;
    // An empty name, a refused GetStorage or a null storage ends the walk with no account bound,
    // and the result is still true.
    if (name.empty() || FAILED(m_pStorageManager->GetStorage(name.c_str(), 0, storage.Put())) || !storage) break;
    UINT isDefault = 0;
    const HRESULT hr = WithAccountSetting(storage.Get(), StorageLockMode::kRead, [&isDefault](ISmartStore* setting) {
      return setting->GetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, &isDefault);
    });
    if (FAILED(hr)) break;
    if (isDefault) {
      m_pAccountStorage = storage;
      break;
    }
  }
  return true;
}

bool CFerrimontDoc::BindAccount() {
  // An account that is already bound is kept as it is, and the manager is not opened again.
  if (m_pAccountStorage) return true;
  OpenStorageManager();
  return FindDefaultStorage();
}

void CFerrimontDoc::BindAgainIfMoved() {
  // The account is dropped before the manager that produced it; BindAccount then finds
  // m_pAccountStorage empty and opens a fresh manager.
  if (!m_pStorageManager || !m_pStorageManager->DataBaseMoved()) return;
  m_pAccountStorage.Reset();
  m_pStorageManager.Reset();
  BindAccount();  // a new process-wide manager takes the old one's place
}

IServiceStorage* CFerrimontDoc::GetStorage() {
  BindAgainIfMoved();
  // The caller receives its own reference and must release it; the ComPtr keeps the reference held
  // here.
  if (m_pAccountStorage) m_pAccountStorage->AddRef();
  return m_pAccountStorage.Get();
}

HRESULT CFerrimontDoc::LockStorage(StorageLockMode mode) {
  BindAgainIfMoved();
  // When no account is bound, a null storage is passed to the lock waiter.
  return m_lockWait.Lock(m_pAccountStorage.Get(), mode);
}

HRESULT CFerrimontDoc::UnlockStorage(StorageLockMode mode) { return m_lockWait.Unlock(m_pAccountStorage.Get(), mode); }

HRESULT CFerrimontDoc::GetSharedFolders(WCHAR*** paths, DWORD* count) {
  if (!paths || !count) return E_INVALIDARG;
  *paths = nullptr;
  *count = 0;
  // A null store, which is what an unbound account gives here, yields E_FAIL with the
  // out-parameters already null and 0.
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_pAccountStorage.Get());
  if (!setting) return E_FAIL;
  try {
    std::vector<std::u16string> shared;
    for (const std::u16string& key : FolderKeys(setting.Get())) {
      UINT disabled = 0;
      // The read's result is ignored: a folder without a readable disable value keeps 0 and counts
      // as shared.
      setting->GetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), &disabled);
      std::u16string path;
      // A folder whose path cannot be read is left out and does not fail the call.
      if (disabled == 0 && SUCCEEDED(ReadPath(setting.Get(), key, &path))) shared.push_back(std::move(path));
    }
    return HandOut(shared, paths, count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CFerrimontDoc::DisableAllSharedFolders() {
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_pAccountStorage.Get());
  if (!setting) return E_FAIL;
  const std::vector<std::u16string> keys = FolderKeys(setting.Get());
  if (keys.empty()) return S_OK;
  for (const std::u16string& key : keys) {
    // The first failing write returns at once, without saving.
    HRESULT hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), 1);
    if (FAILED(hr)) return hr;
  }
  return setting->Save();
}

HRESULT CFerrimontDoc::AddSharedFolder(const WCHAR* pathText) {
  if (!pathText) return E_INVALIDARG;
  std::u16string path(pathText);
  // Only one slash is dropped: "/home/u/Pictures/" becomes "/home/u/Pictures", "/a//" becomes
  // "/a/", and "/" keeps its length of 1.
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  const ComPtr<CLocalSmartStore> setting = AccountSetting(m_pAccountStorage.Get());
  if (!setting) return E_FAIL;
  for (const std::u16string& key : FolderKeys(setting.Get())) {
    std::u16string stored;
    HRESULT hr = ReadPath(setting.Get(), key, &stored);
    // Any unreadable stored path fails the whole call, even if a later item would have matched.
    if (FAILED(hr)) return hr;
    if (stored != path) continue;
    UINT disabled = 0;
    hr = setting->GetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), &disabled);
    // An already shared folder returns S_OK with nothing written or saved; a failed read returns
    // its error.
    if (FAILED(hr) || disabled == 0) return hr;
    hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), 0);
    return SUCCEEDED(hr) ? setting->Save() : hr;
  }
  INT maxId = 0;
  HRESULT hr = setting->GetInt(SETTING_FOLDERS_MAX_ID, nullptr, &maxId);
  if (FAILED(hr)) return hr;
  // The key is the held id in decimal: with @max_id 7 the new item is "7" and @max_id becomes 8.
  const std::u16string key = platform::Format(u"%d", maxId);
  const size_t slash = path.find_last_of(u'/');
  // "/home/u/Pictures" gives "Pictures", a path without a slash is its own send name, and "/"
  // stays "/".
  const std::u16string sendName =
      path == u"/" || slash == std::u16string::npos ? path : path.substr(slash + 1);
  // Each step runs only if all earlier ones succeeded; the save comes last, so a failed step
  // leaves the document unsaved.
  hr = setting->AddItem(SETTING_FOLDERS, nullptr, key.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetInt(SETTING_FOLDERS_MAX_ID, nullptr, maxId + 1);
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_PATH, nullptr, key.c_str(), path.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_NAME_SEND, nullptr, key.c_str(), sendName.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), 0);
  if (SUCCEEDED(hr)) hr = setting->Save();
  return hr;
}
