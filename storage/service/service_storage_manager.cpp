#include "storage/service/service_storage_manager.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/interfaces/storage_results.h"
#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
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
  const CManagerSection::Hold lock(m_cs);
  m_handedOut.clear();
  m_storages.clear();
  m_unreadable.clear();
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
  hr = m_dispatcher.AddEventHandler(kServiceStorageManagerEventStorageCreate, StorageEventHandler, this);
  if (FAILED(hr)) return hr;
  m_hMutex = CStorageMutex::Open(kManagerMutex);
  if (!m_hMutex) return E_FAIL;
  {
    // The file is opened and the list read with the mutex held, so that no commit of
    // another process is seen half written. Before the file is open, the opening itself
    // rolls back what a dead holder left.
    if (!TakeStorageMutex(*m_hMutex, m_pRootStorage.Get(), platform::INFINITE, {})) return E_FAIL;
    const CMutexHold hold(*m_hMutex);
    const CManagerSection::Hold lock(m_cs);
    auto stream = ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream());
    auto root = ComPtr<CFileSystem>::Attach(new (std::nothrow) CFileSystem());
    if (!stream || !root) return E_OUTOFMEMORY;
    if (!stream->InitData(kOpenFlags, path)) return E_FAIL;
    hr = root->InitData(stream.Get());
    if (FAILED(hr)) return hr;
    m_pFileStream = std::move(stream);
    m_pRootStorage = root;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 1\r\n");
    // The list is one document, read ahead where its blocks run in order; nothing of the accounts
    // is read before each one's first use.
    hr = LoadSetting();
    if (SUCCEEDED(hr)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 2\r\n");
      hr = LoadStorages();
    }
    if (FAILED(hr)) return hr;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::InitData 3\r\n");
  }
  return S_OK;
}

HRESULT CServiceStorageManager::LoadSetting() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorageManager::LoadSetting enter \r\n");
  m_pSetting = nullptr;
  HRESULT hr = smart_store::Guard([&]() -> HRESULT {
    m_cs.AssertHeld();  // the caller's: the analysis does not carry it into a lambda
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

std::u16string CServiceStorageManager::FoldedName(const std::u16string& name) {
  std::u16string folded = name;
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return folded;
}

CServiceStorageManager::ACCOUNT_ENTRY* CServiceStorageManager::FindStorage(const WCHAR* name) {
  for (ACCOUNT_ENTRY& entry : m_storages)
    if (platform::IEquals(entry.name, name)) return &entry;
  return nullptr;
}

// Accounts already open stay the same objects; accounts new in the document are listed by
// name alone, and opened when first asked for (GetStorage): the open reads the list and
// nothing of the accounts. An entry without a usable name is traced and left out of the
// list; so is an account that does not open (its directory or setting document missing or
// damaged), from its first use on: callers walk GetStorageCount and GetStorageName and
// stop at the first name GetStorage refuses, so one such account would hide every account
// after it. The entry and the directory stay in the file, so CreateStorage still refuses
// the name.
HRESULT CServiceStorageManager::LoadStorages() {
  if (!m_pSetting || !m_pRootStorage) return E_INVALIDARG;
  return smart_store::Guard([&]() -> HRESULT {
    m_cs.AssertHeld();
    std::vector<ACCOUNT_ENTRY> previous;
    previous.swap(m_storages);
    std::unordered_map<std::u16string, ComPtr<CServiceStorage>> kept;
    for (ACCOUNT_ENTRY& open : previous)
      if (open.storage) kept.emplace(FoldedName(open.name), std::move(open.storage));
    std::unordered_set<std::u16string> listed;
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
    for (const std::u16string& k : keys) {
      OutText name;
      HRESULT hr = m_pSetting->GetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, k.c_str(), &name.pszText, &name.cchText);
      if (hr == E_OUTOFMEMORY) return hr;
      if (FAILED(hr) || !IsValidAccountName(name.pszText)) {
        TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::LoadStorages entry(%s) has no name\r\n",
                    k);
        continue;
      }
      std::u16string folded = FoldedName(name.pszText);
      if (m_unreadable.count(folded) || !listed.insert(folded).second) continue;
      ACCOUNT_ENTRY entry;
      entry.name = name.Str();
      if (auto open = kept.find(folded); open != kept.end()) entry.storage = std::move(open->second);
      m_storages.push_back(std::move(entry));
    }
    return S_OK;
  });
}

HRESULT CServiceStorageManager::BindAccount(CFileSystem* root, const WCHAR* name, const WCHAR* version,
                                            ComPtr<CServiceStorage>* bound) {
  ComPtr<IFileStorage> directory;
  HRESULT hr = S_OK;
  {
    ComPtr<IStreamStorage> streams;
    if (FAILED(root->GetStreamStorage(streams.Put())) || !streams) return E_UNEXPECTED;
    const CFileWideLock fileWide(streams.Get());
    if (fileWide.Failed()) return fileWide.Result();
    hr = root->OpenStorage(AccountDirectoryName(name).c_str(), 0, directory.Put());
  }
  if (FAILED(hr)) return hr;
  auto storage = ComPtr<CServiceStorage>::Attach(CServiceStorage::Create());
  if (!storage) return E_OUTOFMEMORY;
  hr = storage->Bind(name, directory.Get(), version);
  if (FAILED(hr)) return hr;
  *bound = std::move(storage);
  return S_OK;
}

std::vector<LISTED_ACCOUNT> CServiceStorageManager::ListedEntries(size_t* walked) {
  std::vector<LISTED_ACCOUNT> entries;
  if (walked) *walked = 0;
  OutText key;
  for (BOOL more = m_pSetting->GetFirstItem(SETTING_MANAGER_STORAGES, nullptr, &key.pszText, &key.cchText); more;
       more = m_pSetting->GetNextItem(&key.pszText, &key.cchText)) {
    if (walked) ++*walked;
    OutText name;
    if (SUCCEEDED(m_pSetting->GetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, key.pszText, &name.pszText,
                                          &name.cchText)) &&
        IsValidAccountName(name.pszText))
      entries.push_back({key.Str(), name.Str()});
  }
  return entries;
}

HRESULT CServiceStorageManager::GetVersion(WCHAR** version) {
  if (!version) return E_INVALIDARG;
  const CManagerSection::Hold lock(m_cs);
  OutText text;
  if (m_pSetting && SUCCEEDED(m_pSetting->GetVersionText(&text.pszText))) *version = std::exchange(text.pszText, nullptr);
  return S_OK;
}

BOOL CServiceStorageManager::IsCurrentVersion() {
  const CManagerSection::Hold lock(m_cs);
  OutText text;
  if (!m_pSetting || FAILED(m_pSetting->GetVersionText(&text.pszText))) return 0;
  return platform::WStrICmp(text.pszText, kNewDataBaseVersion) == 0 ? 1 : 0;
}

bool CServiceStorageManager::TakeMutex() {
  if (!m_hMutex || !TakeStorageMutex(*m_hMutex, m_pRootStorage.Get(), platform::INFINITE, {})) return false;
  CLockScope::Enter(kManagerMutex);
  return true;
}

HRESULT CServiceStorageManager::Lock(StorageLockMode mode) {
  if (!m_hMutex) return E_UNEXPECTED;
  if (!TakeMutex()) return E_FAIL;
  const HRESULT hr = LockTaken(mode);
  // A failed Lock holds nothing: nobody is left to unlock what it took.
  if (FAILED(hr)) {
    (void)CLockScope::Leave();
    m_hMutex->Unlock();
  }
  return hr;
}

HRESULT CServiceStorageManager::LockTaken(StorageLockMode mode) {
  if (m_pRootStorage && !m_pRootStorage->StandsAtItsName()) return E_DATABASE_MOVED;
  // After a scope of this opener was undone its copies are ahead of the file: read again.
  const bool undone = m_bUndone.exchange(false);
  if (!LockReloads(mode) && !undone) return S_OK;
  return undone ? ReloadList() : Reload();
}

HRESULT CServiceStorageManager::Unlock(StorageLockMode mode) {
  if (!m_hMutex) {
    NoMutexHeld();
    return E_UNEXPECTED;
  }
  HRESULT hr = S_OK;
  // The durable mark's way: under the lock, Flush only marks the calling thread's scope
  // durable (CWriteBack::MarkDurable, in CBlockStorage::Flush) and defers the blocks; the
  // scope's batch is appended and the log synced once, when CLockScope::Leave commits it.
  if (LockFlushes(mode)) hr = Flush();
  const HRESULT committed = CLockScope::Leave();  // what the lock covered reaches the file before others may read it
  if (FAILED(committed)) m_bUndone = true;
  m_hMutex->Unlock();
  LetGoOnceCreated();
  return FAILED(hr) ? hr : committed;
}

DWORD CServiceStorageManager::GetStorageCount() {
  const DWORD count = CountAccounts();
  std::vector<ComPtr<CServiceStorage>> released;  // destroyed after m_cs is left
  const CManagerSection::Hold lock(m_cs);
  LetUnusedAccountsGo(nullptr, &released);
  return count;
}

void CServiceStorageManager::LetUnusedAccountsGo(const CServiceStorage* keep,
                                                 std::vector<ComPtr<CServiceStorage>>* released) {
  if (CWriteBack::InLockScope()) return;
  std::erase_if(m_handedOut, [&](ComPtr<CServiceStorage>& storage) {
    m_cs.AssertHeld();
    if (storage.Get() == keep) return false;
    // Held outside the manager: the storages in use fail this at once, without the search.
    if (storage->References() > 2) return false;
    auto entry = std::find_if(m_storages.begin(), m_storages.end(),
                              [&](const ACCOUNT_ENTRY& listed) { return listed.storage.Get() == storage.Get(); });
    // The references held here: this list's and the entry's, when it is still listed.
    const CServiceStorage::Use use = storage->InUse(entry != m_storages.end() ? 2 : 1);
    if (use == CServiceStorage::Use::kBusy) return false;
    if (use == CServiceStorage::Use::kIdle) {
      if (entry != m_storages.end()) entry->storage.Reset();
      try {
        released->push_back(std::move(storage));
      } catch (const std::bad_alloc&) {
        storage.Reset();  // destroyed here, under m_cs: it holds nothing that needs it
      }
    }
    return true;  // let go, or kept loaded for good
  });
}

DWORD CServiceStorageManager::CountAccounts() {
  if (m_bStale.exchange(false)) {
    // Re-read with the mutex held, taken before m_cs (its holder may be waiting for m_cs).
    if (m_hMutex && TakeStorageMutex(*m_hMutex, m_pRootStorage.Get(), platform::INFINITE, {})) {
      const CMutexHold hold(*m_hMutex);
      const CManagerSection::Hold lock(m_cs);
      if (SUCCEEDED(LoadSetting())) LoadStorages();
    } else {
      m_bStale = true;  // tried again at the next count
    }
  }
  const CManagerSection::Hold lock(m_cs);
  return DWORD(m_storages.size());
}

HRESULT CServiceStorageManager::GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) {
  const DWORD count = CountAccounts();  // may re-read the list: before m_cs
  const CManagerSection::Hold lock(m_cs);
  if (index >= count || index >= m_storages.size()) return E_INVALIDARG;
  return smart_store::Guard([&] {
    m_cs.AssertHeld();
    return smart_store::HandOutString(m_storages[index].name, buffer, capacity);
  });
}

// The account is opened here, at its first use, without the manager mutex, which a holder
// may keep for a whole scope of its own: its directory under the file-wide lock (every
// change of the file is written in place under it, an account's entry in the root storage
// among them), its documents then under the account mutex (Load). Neither is waited for
// under m_cs, which their holders in this process may need. Once the caller no longer uses
// it, a later count or hand-out lets it go again (LetUnusedAccountsGo).
// With STORAGE_GET_TAKEN_AT_ONCE the account is handed out with its mutex held (Load or
// Lock at once, never waited for), or not at all.
HRESULT CServiceStorageManager::GetStorage(const WCHAR* name, DWORD flags, IServiceStorage** storage) {
  if (!name || !storage) return E_INVALIDARG;
  ComPtr<CServiceStorage> found;
  ComPtr<CFileSystem> root;
  std::u16string listed;
  OutText version;
  {
    const CManagerSection::Hold lock(m_cs);
    const ACCOUNT_ENTRY* entry = FindStorage(name);
    if (!entry) return E_INVALIDARG;
    found = entry->storage;
    if (!found) {
      root = m_pRootStorage;
      listed = entry->name;
      if (m_pSetting) m_pSetting->GetVersionText(&version.pszText);
    }
  }
  HRESULT hr = S_OK;
  bool unreadable = false;
  if (!found) {
    hr = root && version.pszText ? BindAccount(root.Get(), listed.c_str(), version.pszText, &found) : E_OUTOFMEMORY;
    unreadable = FAILED(hr) && hr != E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
      const CManagerSection::Hold lock(m_cs);
      ACCOUNT_ENTRY* entry = FindStorage(name);
      if (!entry) return E_INVALIDARG;
      if (entry->storage) found = entry->storage;  // another thread bound it first
      else entry->storage = found;
    }
  }
  const bool atOnce = (flags & STORAGE_GET_TAKEN_AT_ONCE) != 0;
  if (SUCCEEDED(hr)) hr = atOnce ? found->LoadTakenAtOnce(&unreadable) : found->Load(&unreadable);
  if (hr == E_STORAGE_HELD) return hr;  // a holder's answer, not the account's failure
  if (FAILED(hr)) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceStorageManager::GetStorage account(%s) not opened hr(0x%x)\r\n", name, hr);
    if (!unreadable) return hr;
    // Left out from now on, as an entry without a name is at the list's reading.
    const CManagerSection::Hold lock(m_cs);
    m_unreadable.insert(FoldedName(name));
    std::erase_if(m_storages, [&](const ACCOUNT_ENTRY& entry) { return platform::IEquals(entry.name, name); });
    return E_INVALIDARG;
  }
  std::vector<ComPtr<CServiceStorage>> released;  // destroyed after m_cs is left
  {
    const CManagerSection::Hold lock(m_cs);
    LetUnusedAccountsGo(found.Get(), &released);
    if (std::none_of(m_handedOut.begin(), m_handedOut.end(),
                     [&](const ComPtr<CServiceStorage>& out) { return out.Get() == found.Get(); })) {
      try {
        m_handedOut.push_back(found);
      } catch (const std::bad_alloc&) {
        // Not let go later: kept as before, at the cost of its descriptor.
      }
    }
  }
  *storage = found.Detach();
  return S_OK;
}

// Every account is reloaded, so one that fails leaves the others current; the first
// failure is returned. Each reloads under its own mutex, waited for without m_cs, which
// that mutex's holder may need.
HRESULT CServiceStorageManager::ReloadList() {
  {
    const CManagerSection::Hold lock(m_cs);
    HRESULT hr = m_pRootStorage ? m_pRootStorage->Reload() : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = smart_store::Guard([&] {
      m_cs.AssertHeld();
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
    const CManagerSection::Hold lock(m_cs);
    for (const ACCOUNT_ENTRY& entry : m_storages)
      if (entry.storage) storages.push_back(entry.storage);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT first = S_OK;
  for (const ComPtr<CServiceStorage>& storage : storages) {
    if (!storage->Loaded()) continue;  // reads the file when first used
    HRESULT hr = storage->Reload();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  const CManagerSection::Hold lock(m_cs);
  HRESULT hr = m_pRootStorage ? m_pRootStorage->Reload() : E_UNEXPECTED;
  return FAILED(first) ? first : hr;
}

// Only documents this opener changed since it last read them are written: the manager
// mutex does not keep out a process that holds just an account's mutex, and this opener's
// copy of the account list may be older than the file's.
HRESULT CServiceStorageManager::Flush() {
  const CManagerSection::Hold lock(m_cs);
  HRESULT hr = S_OK;
  auto keep = [&hr](HRESULT step) {
    if (FAILED(step) && SUCCEEDED(hr)) hr = step;
  };
  for (const ACCOUNT_ENTRY& entry : m_storages)
    if (entry.storage && entry.storage->Loaded()) keep(entry.storage->FlushChanges());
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
    const CManagerSection::Hold lock(m_cs);
    if (!m_pRootStorage) return E_UNEXPECTED;
    return m_pRootStorage->MoveFiles(folder ? platform::Utf16ToUtf8(to) : std::string());
  });
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceStorageManager::MoveDataBase hr(0x%x)\r\n", hr);
  ReleaseAll();
  return hr;
}

BOOL CServiceStorageManager::DataBaseMoved() {
  const CManagerSection::Hold lock(m_cs);
  return m_pRootStorage && !m_pRootStorage->StandsAtItsName() ? 1 : 0;
}

HRESULT CServiceStorageManager::StorageEventHandler(void* context, IEvent* event) {
  auto* self = static_cast<CServiceStorageManager*>(context);
  const WCHAR* name = event ? event->GetName() : nullptr;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler enter event(%s)\r\n", name);
  if (name && platform::WStrICmp(name, kServiceStorageManagerEventStorageCreate) == 0 &&
      event->GetSource() != static_cast<IEventDispatcher*>(&self->m_dispatcher))
    self->m_bStale = true;
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"StorageEventHandler exit\r\n");
  return S_OK;
}
