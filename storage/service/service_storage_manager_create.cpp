// The storage manager's creates: an account is made under the manager's mutex, within the
// database's and each user's limits, and taken back whole when a step fails.
#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "common/interfaces/storage_results.h"
#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/fs/file_system_identity.h"
#include "platform/proc/process_limits.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/setting_keys.h"
#include "storage/service/storage_database_file.h"

namespace {

using platform::ComPtr;

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_TIME;

}  // namespace

void CServiceStorageManager::LetGoOnceCreated() {
  std::vector<ComPtr<CServiceStorage>> released;  // destroyed after m_cs is left
  const CManagerSection::Hold lock(m_cs);
  if (!m_bLetGoOwed || CWriteBack::InLockScope()) return;
  m_bLetGoOwed = false;
  LetUnusedAccountsGo(m_pCreated, &released);
  m_pCreated = nullptr;
}

HRESULT CServiceStorageManager::CreateStorage(const WCHAR* name) {
  if (!IsValidAccountName(name)) return E_INVALIDARG;
  HRESULT hr;
  {
    const CManagerSection::Hold lock(m_cs);
    hr = smart_store::Guard([&] {
      m_cs.AssertHeld();
      return CreateStorageSteps(name);
    });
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
  LetGoOnceCreated();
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
  // Refused before anything is written when the process is short of descriptors: a create
  // that ran out half way would have to take its writes back with none to spare.
  if (const std::string shortage = platform::DescriptorShortage(kCreateDescriptors); !shortage.empty()) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceStorageManager::CreateStorageSteps account(%s) refused: %S\r\n", name, shortage);
    return E_TOO_MANY_OPEN_FILES;
  }
  // Another process may have added accounts since the document was read.
  m_bStale = false;
  HRESULT hr = LoadSetting();
  if (FAILED(hr)) return hr;
  // The list is walked once for the limits and the name; refused before the list is
  // opened again: at the limit that is the long part.
  size_t entries = 0;
  const std::vector<LISTED_ACCOUNT> listed = ListedEntries(&entries);
  if (entries >= kMaxAccounts) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                u"CServiceStorageManager::CreateStorageSteps account(%s) refused: %u accounts, "
                u"the most a database lists\r\n",
                name, DWORD(entries));
    return E_TOO_MANY_ACCOUNTS;
  }
  std::optional<CAccountMarks> marks = Marks();
  if (marks) {
    const size_t limit = AccountsPerMember();
    const uid_t maker = platform::CurrentFileSystemUid();
    if (const size_t made = marks->CountAgainst(maker, listed, limit); made >= limit) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CServiceStorageManager::CreateStorageSteps account(%s) refused: uid %u made %u accounts, "
                  u"%u the most one user makes\r\n",
                  name, DWORD(maker), DWORD(made), DWORD(limit));
      return E_TOO_MANY_ACCOUNTS;
    }
  }
  hr = LoadStorages();
  if (FAILED(hr)) return hr;
  // An account left out of the list because it did not open still owns its name.
  if (IsNameTaken(name, listed)) return E_INVALIDARG;
  UINT number = 0;
  hr = m_pSetting->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &number);
  if (FAILED(hr)) return hr;
  ++number;
  const std::u16string key = platform::Format(u"%u", number);
  // Made before the account: a kill between them leaves a mark of an unlisted entry,
  // which counts for nobody.
  const bool marked = marks && marks->Make(key, name) == CAccountMarks::Made::kMade;
  hr = AddAccount(name, number);
  if (FAILED(hr)) {
    TakeAccountBack(name);
    if (marked) marks->Remove(key, name);
  }
  return hr;
}

std::optional<CAccountMarks> CServiceStorageManager::Marks() {
  std::string path;
  UINT64 id = 0;
  if (!m_pRootStorage->DatabaseName(&path, &id)) return std::nullopt;
  return CAccountMarks(std::move(path), id);
}

HRESULT CServiceStorageManager::AddAccount(const WCHAR* name, UINT number) {
  OutText version;
  m_pSetting->GetVersionText(&version.pszText);
  HRESULT hr = CreateServiceStorageFiles(m_pRootStorage.Get(), name, version.pszText);
  if (FAILED(hr)) return hr;
  const std::u16string key = platform::Format(u"%u", number);
  hr = m_pSetting->SetUInt(SETTING_MANAGER_ID_MAX, nullptr, number);
  if (SUCCEEDED(hr)) hr = m_pSetting->AddItem(SETTING_MANAGER_STORAGES, nullptr, key.c_str());
  if (SUCCEEDED(hr)) hr = m_pSetting->SetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, key.c_str(), name);
  if (FAILED(hr)) return hr;
  ComPtr<CServiceStorage> storage;
  hr = BindAccount(m_pRootStorage.Get(), name, version.pszText, &storage);
  if (SUCCEEDED(hr)) hr = storage->Load();  // the new account opens before it is listed
  if (FAILED(hr)) return hr;
  hr = m_pSetting->Save();
  if (FAILED(hr)) return hr;
  // Let go, as a storage handed out is, once unused: a process that makes many accounts
  // keeps only those it uses.
  try {
    m_handedOut.push_back(storage);
    m_pCreated = storage.Get();
    m_bLetGoOwed = true;
  } catch (const std::bad_alloc&) {
    // Not let go later: kept as before, at the cost of its descriptor.
  }
  m_storages.push_back({name, std::move(storage)});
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
  const CManagerSection::Hold lock(m_cs);
  return FindStorage(name) ? E_INVALIDARG : E_UNEXPECTED;
}

bool CServiceStorageManager::IsNameTaken(const WCHAR* name, const std::vector<LISTED_ACCOUNT>& listed) {
  if (FindStorage(name) || m_pRootStorage->HasEntry(AccountDirectoryName(name).c_str())) return true;
  for (const LISTED_ACCOUNT& account : listed)
    if (platform::IEquals(account.name, name)) return true;
  return false;
}
