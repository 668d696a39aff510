#include "storage/service/service_storage_manager.h"

#include <chrono>
#include <new>
#include <thread>

#include "common/interfaces/storage_results.h"
#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/sync/wait.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/service/setting_keys.h"
#include "storage/service/storage_database_file.h"
#include "storage/service/setting_templates.h"
#include "storage/service/storage_mutex.h"

namespace {

using platform::ComPtr;

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_TIME;  // 576
constexpr LCID kSettingLanguage = 2052;
constexpr const WCHAR* kDispatcherName = u"ServiceStorageManager";
constexpr const WCHAR* kManagerMutex = u"Global\\ServiceManagerStorage-Vantyx";
constexpr DWORD kOpenFlags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;

}  // namespace

CServiceStorageManager* CServiceStorageManager::Create() { return new (std::nothrow) CServiceStorageManager(); }

CServiceStorageManager::~CServiceStorageManager() {
  m_dispatcher.UninitEventDispatcher();
  ReleaseAll();
}

HRESULT CServiceStorageManager::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IServiceStorageManager>(this, iid, out, {IID_IServiceStorageManager});
}

ULONG CServiceStorageManager::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

HRESULT CServiceStorageManager::AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) {
  return m_dispatcher.AddEventHandler(name, callback, context);
}

HRESULT CServiceStorageManager::RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) {
  return m_dispatcher.RemoveEventHandler(name, callback);
}

HRESULT CServiceStorageManager::Dispatch(IEvent* event) {
  // Handlers read the file; inside a lock scope they wait for its end, which commits it.
  if (!CWriteBack::InLockScope()) CWriteBack::Run();
  return m_dispatcher.Dispatch(event);
}

BOOL CServiceStorageManager::IsEventRegistered(const WCHAR* name) { return m_dispatcher.IsEventRegistered(name); }

// The manager document is not saved here: another process may have added accounts to
// the file since this one last read it.
void CServiceStorageManager::ReleaseAll() {
  platform::AutoLock lock(m_cs);
  m_storages.clear();
  m_pRootStorage = nullptr;
  m_pSetting = nullptr;
  m_pFileStream = nullptr;
  m_hMutex.reset();
  m_bStale = false;
}

HRESULT CServiceStorageManager::InitData(const WCHAR* path) {
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::InitData enter storages(%s)\r\n", path);
  HRESULT hr = path ? smart_store::Guard([&] { return InitDataSteps(path); }) : E_INVALIDARG;
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::InitData exit hr(0x%x)\r\n", hr);
  return hr;
}

HRESULT CServiceStorageManager::InitDataSteps(const WCHAR* path) {
  m_dispatcher.UninitEventDispatcher();
  ReleaseAll();
  HRESULT hr = m_dispatcher.InitEventDispatcher(kDispatcherName);
  if (FAILED(hr)) return hr;
  // Watched before the list is read, so that an account another process adds once the
  // list is read marks it stale (its event comes after its commit).
  hr = m_dispatcher.AddEventHandler(kServiceStorageManagerEventStorageCreate, ManagerHandler, this);
  if (FAILED(hr)) return hr;
  m_hMutex = platform::NamedMutex::OpenOrCreate(kManagerMutex);
  if (!m_hMutex) return E_FAIL;
  {
    // The file is opened and the list read with the mutex held, so that no commit of
    // another process is seen half written.
    const CMutexHold hold = HoldMutex();
    if (!hold.Held()) return E_FAIL;
    platform::AutoLock lock(m_cs);
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream());
    auto root = ComPtr<CFileSystem>::Attach(new (std::nothrow) CFileSystem());
    if (!stream || !root) return E_OUTOFMEMORY;
    if (!stream->InitData(kOpenFlags, path)) return E_FAIL;
    hr = root->InitData(stream.Get());
    if (FAILED(hr)) return hr;
    m_pFileStream = std::move(stream);
    m_pRootStorage = root;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 1\r\n");
    // The list and the accounts' heads lie here and there in the file, as the stack's own:
    // reading ahead of each would read much of the file.
    root->ReadScattered(true);
    hr = LoadSetting();
    if (SUCCEEDED(hr)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 2\r\n");
      hr = LoadStorages();
    }
    root->ReadScattered(false);
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 3\r\n");
  }
  return S_OK;
}

HRESULT CServiceStorageManager::LoadSetting() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::LoadSetting enter \r\n");
  m_pSetting = nullptr;
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    if (!m_pRootStorage) return E_UNEXPECTED;
    ComPtr<IBasicStream> stream;
    HRESULT result = m_pRootStorage->OpenNamedStream(kManagerSettingStream, stream.Put());
    if (FAILED(result)) return result;
    if (!stream) return E_FAIL;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::LoadSetting 1\r\n");
    auto document = ComPtr<CServiceStorageManagerSetting>::Attach(new (std::nothrow) CServiceStorageManagerSetting());
    if (!document) return E_OUTOFMEMORY;
    document->SetLanguage(kSettingLanguage);
    result = document->InitStream(stream.Get());
    if (FAILED(result) && result != E_DOCUMENT_DAMAGED) return result;
    // The document is the only list of the accounts and is always written whole from its
    // template, so an empty one is damage too: never read as "no accounts".
    if (result != S_OK) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::LoadSetting %s is damaged\r\n",
                  kManagerSettingStream);
      return E_DOCUMENT_DAMAGED;
    }
    OutText version;
    if (SUCCEEDED(document->GetVersionText(&version.pszText))) {
      result = document->SetVersionText(version.pszText);
      if (FAILED(result)) return result;
    }
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::LoadSetting 2\r\n");
    m_pSetting = std::move(document);
    return S_OK;
  });
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::LoadSetting exit hr = (%d) \r\n", hr);
  return hr;
}

CServiceStorage* CServiceStorageManager::FindStorage(const WCHAR* name) {
  for (const ComPtr<CServiceStorage>& storage : m_storages)
    if (platform::IEquals(storage->Name(), name)) return storage.Get();
  return nullptr;
}

// Accounts already open stay the same objects; accounts new in the document are opened.
// An entry whose account does not open (no usable name, its directory or setting document
// missing or damaged) is traced and left out of the list rather than listed and refused
// by GetStorage: callers walk GetStorageCount and GetStorageName and stop at the first
// name GetStorage refuses, so one such account would hide every account after it. The
// entry and the directory stay in the file, so CreateStorage still refuses the name.
HRESULT CServiceStorageManager::LoadStorages() {
  if (!m_pSetting || !m_pRootStorage) return E_INVALIDARG;
  return smart_store::Guard([&]() -> HRESULT {
    std::vector<ComPtr<CServiceStorage>> previous;
    previous.swap(m_storages);
    std::vector<std::u16string> keys;
    OutText key;
    for (BOOL more = m_pSetting->GetFirstItem(SETTING_MANAGER_STORAGES, nullptr, &key.pszText, &key.cchText); more;
         more = m_pSetting->GetNextItem(&key.pszText, &key.cchText))
      keys.push_back(key.Str());
    if (keys.size() > kMaxAccounts) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CServiceStorageManager::LoadStorages %u accounts listed, the first %u opened\r\n", DWORD(keys.size()),
                  DWORD(kMaxAccounts));
      keys.resize(kMaxAccounts);
    }
    OutText version;
    m_pSetting->GetVersionText(&version.pszText);
    for (const std::u16string& k : keys) {
      OutText name;
      HRESULT hr = m_pSetting->GetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, k.c_str(), &name.pszText, &name.cchText);
      if (hr == E_OUTOFMEMORY) return hr;
      if (FAILED(hr) || !IsValidAccountName(name.pszText)) {
        TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::LoadStorages entry(%s) has no name\r\n",
                    k);
        continue;
      }
      if (FindStorage(name.pszText)) continue;
      ComPtr<CServiceStorage> storage;
      for (ComPtr<CServiceStorage>& open : previous)
        if (open && platform::IEquals(open->Name(), name.pszText)) storage = std::move(open);
      if (!storage) {
        hr = OpenAccount(name.pszText, version.pszText, &storage);
        if (hr == E_OUTOFMEMORY) return hr;
        if (FAILED(hr)) {
          TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                      u"CServiceStorageManager::LoadStorages skipped account(%s) hr(0x%x)\r\n", name.pszText, hr);
          continue;
        }
      }
      m_storages.push_back(std::move(storage));
    }
    return S_OK;
  });
}

HRESULT CServiceStorageManager::OpenAccount(const WCHAR* name, const WCHAR* version, ComPtr<CServiceStorage>* opened) {
  ComPtr<IFileStorage> directory;
  HRESULT hr = m_pRootStorage->OpenStorage(AccountDirectoryName(name).c_str(), 0, directory.Put());
  if (FAILED(hr)) return hr;
  auto storage = ComPtr<CServiceStorage>::Attach(CServiceStorage::Create());
  if (!storage) return E_OUTOFMEMORY;
  hr = storage->InitData(name, directory.Get(), version);
  if (FAILED(hr)) return hr;
  *opened = std::move(storage);
  return S_OK;
}

bool CServiceStorageManager::IsNameTaken(const WCHAR* name) {
  if (FindStorage(name) || m_pRootStorage->HasEntry(AccountDirectoryName(name).c_str())) return true;
  OutText key;
  for (BOOL more = m_pSetting->GetFirstItem(SETTING_MANAGER_STORAGES, nullptr, &key.pszText, &key.cchText); more;
       more = m_pSetting->GetNextItem(&key.pszText, &key.cchText)) {
    OutText listed;
    if (SUCCEEDED(m_pSetting->GetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, key.pszText, &listed.pszText,
                                          &listed.cchText)) &&
        listed.pszText && platform::IEquals(listed.pszText, name))
      return true;
  }
  return false;
}

size_t CServiceStorageManager::ListedAccounts() {
  size_t count = 0;
  OutText key;
  for (BOOL more = m_pSetting->GetFirstItem(SETTING_MANAGER_STORAGES, nullptr, &key.pszText, &key.cchText); more;
       more = m_pSetting->GetNextItem(&key.pszText, &key.cchText))
    ++count;
  return count;
}

HRESULT CServiceStorageManager::GetVersion(WCHAR** version) {
  if (!version) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  OutText text;
  if (m_pSetting && SUCCEEDED(m_pSetting->GetVersionText(&text.pszText))) *version = std::exchange(text.pszText, nullptr);
  return S_OK;
}

BOOL CServiceStorageManager::IsCurrentVersion() {
  platform::AutoLock lock(m_cs);
  OutText text;
  if (!m_pSetting || FAILED(m_pSetting->GetVersionText(&text.pszText))) return 0;
  return platform::WStrICmp(text.pszText, kNewDataBaseVersion) == 0 ? 1 : 0;
}

bool CServiceStorageManager::TakeMutex() {
  if (!m_hMutex || !MutexTaken(WaitStorageMutex(*m_hMutex, m_pRootStorage.Get(), platform::INFINITE, {})))
    return false;
  CLockScope::Enter(kManagerMutex);
  return true;
}

// Before the file is open, the opening itself rolls back what a dead holder left.
CMutexHold CServiceStorageManager::HoldMutex() { return HoldStorageMutex(m_hMutex.get(), m_pRootStorage.Get(), {}); }

HRESULT CServiceStorageManager::Lock(StorageLockMode mode) {
  if (!m_hMutex) return E_UNEXPECTED;
  if (!TakeMutex()) return E_FAIL;
  if (m_pRootStorage && !m_pRootStorage->StandsAtItsName()) {
    (void)CLockScope::Leave();
    m_hMutex->Unlock();
    return E_DATABASE_MOVED;
  }
  // After a scope of this opener was undone its copies are ahead of the file: read again.
  const bool undone = m_bUndone.exchange(false);
  if (!LockReloads(mode) && !undone) return S_OK;
  const HRESULT hr = undone ? ReloadList() : Reload();
  // A failed Lock holds nothing: nobody is left to unlock what it took.
  if (FAILED(hr)) {
    (void)CLockScope::Leave();
    m_hMutex->Unlock();
  }
  return hr;
}

HRESULT CServiceStorageManager::Unlock(StorageLockMode mode) {
  if (!m_hMutex) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  // The durable mark's way: under the lock, Flush only marks the calling thread's scope
  // durable (CWriteBack::MarkDurable, in CBlockStorage::Flush) and defers the blocks; the
  // scope's batch is appended and the log synced once, when CLockScope::Leave commits it.
  if (LockFlushes(mode)) hr = Flush();
  const HRESULT committed = CLockScope::Leave();  // what the lock covered reaches the file before others may read it
  if (FAILED(committed)) m_bUndone = true;
  m_hMutex->Unlock();
  return FAILED(hr) ? hr : committed;
}

HRESULT CServiceStorageManager::CreateStorage(const WCHAR* name) {
  if (!IsValidAccountName(name)) return E_INVALIDARG;
  HRESULT hr;
  {
    platform::AutoLock lock(m_cs);
    hr = smart_store::Guard([&] { return CreateStorageSteps(name); });
  }
  // The new account's writes, or their taking back, join the caller's lock scope, which
  // commits them whole; only a caller without one commits them here. A commit that fails
  // leaves the file without the account: the list is read again at the next count.
  if (!CWriteBack::InLockScope()) {
    const HRESULT committed = CWriteBack::Run();
    if (FAILED(committed) && SUCCEEDED(hr)) {
      hr = committed;
      m_bUndone = true;
      m_bStale = true;
    }
  }
  if (FAILED(hr)) return hr;
  Utility::CEvent* event = new (std::nothrow) Utility::CEvent();
  if (!event) return E_OUTOFMEMORY;
  hr = event->Initialize(&m_dispatcher, kServiceStorageManagerEventStorageCreate);
  if (SUCCEEDED(hr)) hr = m_dispatcher.Dispatch(event);
  event->Release();
  if (FAILED(hr)) return hr;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return S_OK;
}

HRESULT CServiceStorageManager::CreateStorageSteps(const WCHAR* name) {
  // Another process may have added accounts since the document was read.
  m_bStale = false;
  HRESULT hr = LoadSetting();
  if (FAILED(hr)) return hr;
  // Refused before the list is opened again: at the limit that is the long part.
  if (const size_t listed = ListedAccounts(); listed >= kMaxAccounts) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceStorageManager::CreateStorageSteps account(%s) refused: %u accounts, "
                u"the most a database lists\r\n",
                name, DWORD(listed));
    return E_TOO_MANY_ACCOUNTS;
  }
  hr = LoadStorages();
  if (FAILED(hr)) return hr;
  // An account left out of the list because it did not open still owns its name.
  if (IsNameTaken(name)) return E_INVALIDARG;
  hr = AddAccount(name);
  if (FAILED(hr)) TakeAccountBack(name);
  return hr;
}

HRESULT CServiceStorageManager::AddAccount(const WCHAR* name) {
  OutText version;
  m_pSetting->GetVersionText(&version.pszText);
  HRESULT hr = CreateServiceStorageFiles(m_pRootStorage.Get(), name, version.pszText);
  if (FAILED(hr)) return hr;
  UINT number = 0;
  hr = m_pSetting->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &number);
  if (FAILED(hr)) return hr;
  ++number;
  const std::u16string key = platform::Format(u"%u", number);
  hr = m_pSetting->SetUInt(SETTING_MANAGER_ID_MAX, nullptr, number);
  if (SUCCEEDED(hr)) hr = m_pSetting->AddItem(SETTING_MANAGER_STORAGES, nullptr, key.c_str());
  if (SUCCEEDED(hr)) hr = m_pSetting->SetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, key.c_str(), name);
  if (FAILED(hr)) return hr;
  ComPtr<CServiceStorage> storage;
  hr = OpenAccount(name, version.pszText, &storage);
  if (FAILED(hr)) return hr;
  hr = m_pSetting->Save();
  if (FAILED(hr)) return hr;
  m_storages.push_back(std::move(storage));
  return S_OK;
}

void CServiceStorageManager::TakeAccountBack(const WCHAR* name) {
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::TakeAccountBack account(%s) taken back\r\n",
              name);
  RemoveServiceStorageFiles(m_pRootStorage.Get(), name);
  // The document as the file holds it, without the entry; read again at the next count
  // when it does not load now.
  if (FAILED(LoadSetting())) m_bStale = true;
}

HRESULT CServiceStorageManager::DeleteStorage(const WCHAR* name) {
  // Accounts are never deleted: a listed name is refused, an unknown one is unexpected.
  if (!name) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return FindStorage(name) ? E_INVALIDARG : E_UNEXPECTED;
}

DWORD CServiceStorageManager::GetStorageCount() {
  if (m_bStale.exchange(false)) {
    // Re-read with the mutex held, taken before m_cs (its holder may be waiting for m_cs).
    const CMutexHold hold = HoldMutex();
    platform::AutoLock lock(m_cs);
    if (!hold.Held()) {
      m_bStale = true;  // tried again at the next count
    } else if (SUCCEEDED(LoadSetting())) {
      LoadStorages();
    }
  }
  platform::AutoLock lock(m_cs);
  return DWORD(m_storages.size());
}

HRESULT CServiceStorageManager::GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) {
  const DWORD count = GetStorageCount();  // may re-read the list: before m_cs
  platform::AutoLock lock(m_cs);
  if (index >= count || index >= m_storages.size()) return E_INVALIDARG;
  return m_storages[index]->GetName(buffer, capacity);
}

HRESULT CServiceStorageManager::GetStorage(const WCHAR* name, DWORD, IServiceStorage** storage) {
  if (!name || !storage) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  CServiceStorage* found = FindStorage(name);
  if (!found) return E_INVALIDARG;
  found->AddRef();
  *storage = found;
  return S_OK;
}

// Every account is reloaded, so one that fails leaves the others current; the first
// failure is returned. Each reloads under its own mutex, waited for without m_cs, which
// that mutex's holder may need.
HRESULT CServiceStorageManager::ReloadList() {
  {
    platform::AutoLock lock(m_cs);
    HRESULT hr = m_pRootStorage ? m_pRootStorage->Reload() : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = smart_store::Guard([&] {
      HRESULT loaded = LoadSetting();
      return SUCCEEDED(loaded) ? LoadStorages() : loaded;
    });
    if (FAILED(hr)) {
      m_bUndone = true;
      return hr;
    }
  }
  return Reload();
}

HRESULT CServiceStorageManager::Reload() {
  std::vector<ComPtr<CServiceStorage>> storages;
  try {
    platform::AutoLock lock(m_cs);
    storages = m_storages;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT first = S_OK;
  for (const ComPtr<CServiceStorage>& storage : storages) {
    HRESULT hr = storage->Reload();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  platform::AutoLock lock(m_cs);
  HRESULT hr = m_pRootStorage ? m_pRootStorage->Reload() : E_UNEXPECTED;
  return FAILED(first) ? first : hr;
}

// Only documents this opener changed since it last read them are written: the manager
// mutex does not keep out a process that holds just an account's mutex, and this opener's
// copy of the account list may be older than the file's.
HRESULT CServiceStorageManager::Flush() {
  platform::AutoLock lock(m_cs);
  HRESULT hr = S_OK;
  auto keep = [&hr](HRESULT step) {
    if (FAILED(step) && SUCCEEDED(hr)) hr = step;
  };
  for (const ComPtr<CServiceStorage>& storage : m_storages) keep(storage->FlushChanges());
  if (m_pSetting && m_pSetting->IsChanged()) keep(m_pSetting->Save());
  if (!m_pRootStorage || !m_pFileStream) return E_UNEXPECTED;
  // The block storage syncs the file when the scope commits (at once outside a lock).
  keep(m_pRootStorage->Flush());
  return hr;
}

HRESULT CServiceStorageManager::MoveDataBase(const WCHAR* folder) {
  const HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    std::u16string to;
    if (folder && FAILED(FormDataBasePath(folder, &to))) return E_INVALIDARG;
    platform::AutoLock lock(m_cs);
    if (!m_pRootStorage) return E_UNEXPECTED;
    return m_pRootStorage->MoveFiles(folder ? platform::Utf16ToUtf8(to) : std::string());
  });
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::MoveDataBase hr(0x%x)\r\n", hr);
  ReleaseAll();
  return hr;
}

BOOL CServiceStorageManager::DataBaseMoved() {
  platform::AutoLock lock(m_cs);
  return m_pRootStorage && !m_pRootStorage->StandsAtItsName() ? 1 : 0;
}

HRESULT CServiceStorageManager::ManagerHandler(void* context, IEvent* event) {
  auto* self = static_cast<CServiceStorageManager*>(context);
  const WCHAR* name = event ? event->GetName() : nullptr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler enter event(%s)\r\n", name);
  if (name && platform::WStrICmp(name, kServiceStorageManagerEventStorageCreate) == 0 &&
      event->GetSource() != static_cast<IEventDispatcher*>(&self->m_dispatcher))
    self->m_bStale = true;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler exit\r\n");
  return S_OK;
}
