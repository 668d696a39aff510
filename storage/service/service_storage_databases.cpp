// CServiceStorage's record databases: the kinds listed in the account's setting document,
// each kind's databases, and opening and creating them.
#include "storage/service/service_storage.h"

#include <new>
#include <utility>

#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/trace/trace.h"
#include "platform/base/format.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "storage/service/account_kinds.h"
#include "storage/service/setting_keys.h"

namespace {

using platform::ComPtr;

constexpr DWORD kTraceMask = TRACE_LOGFILE;

std::u16string DecimalText(DWORD value) { return platform::Format(u"%u", value); }

}  // namespace

// Each kind listed under SETTING_STORAGES has its id and directory read and its storage opened
// before it is added to m_kinds. The first failing step ends the walk, and the kinds added before
// it stay in m_kinds. A missing file storage or setting document gives E_INVALIDARG, and an empty
// list leaves hr at S_OK.
HRESULT CServiceStorage::InitSubStorages() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::InitSubStorages enter\r\n");
  HRESULT hr = S_OK;
  if (!m_pFileStorage || !m_pSetting) {
    hr = E_INVALIDARG;
  } else {
    OutText key;
    for (BOOL more = m_pSetting->GetFirstItem(SETTING_STORAGES, nullptr, &key.pszText, &key.cchText); more;
         more = m_pSetting->GetNextItem(&key.pszText, &key.cchText)) {
      KIND_ENTRY entry;
      entry.type = key.Str();
      UINT kind = 0;
      OutText directory;
      hr = m_pSetting->GetUIntAt(SETTING_STORAGE_ID, nullptr, entry.type.c_str(), &kind);
      if (SUCCEEDED(hr))
        hr = m_pSetting->GetStringAt(SETTING_STORAGE_DIR, nullptr, entry.type.c_str(), &directory.pszText,
                                     &directory.cchText);
      if (SUCCEEDED(hr)) hr = m_pFileStorage->OpenStorage(directory.pszText, 0, entry.pStorage.Put());
      if (FAILED(hr)) break;
      entry.dwKind = kind;
      entry.directory = directory.Str();
      // A kind listed since the dispatcher started is watched from now on.
      if (const ACCOUNT_KIND* known = FindAccountKind(kind); known && m_bListening.load()) {
        // A failed registration breaks out before push_back, so this kind is not added and its
        // opened storage goes away with entry.
        hr = m_dispatcher.AddEventHandler(known->pszChangeEvent, KindHandler, this);
        if (FAILED(hr)) break;
      }
      m_kinds.push_back(std::move(entry));
    }
    // Database lists are read only when every kind opened, in m_kinds order, and the first failure
    // stops the rest.
    for (size_t i = 0; SUCCEEDED(hr) && i < m_kinds.size(); ++i) hr = ReadDataBaseList(&m_kinds[i]);
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceStorage::InitSubStorages exit hr(0x%x)\r\n", hr);
  // Any success code, such as S_FALSE from the last call, is reported as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// The list is cleared first, so a second read replaces it rather than appending. Entries carry
// only index and file name, and pDataBase stays empty until GetDataBase opens it. A failure
// returns at once and keeps the entries read before it.
HRESULT CServiceStorage::ReadDataBaseList(KIND_ENTRY* entry) {
  entry->databases.clear();
  OutText path;
  HRESULT hr = m_pSetting->GetItemPath(SETTING_STORAGE_TYPE, nullptr, entry->type.c_str(), &path.pszText,
                                       &path.cchText);
  if (FAILED(hr)) return hr;
  // All keys are gathered before any value is looked up, so the item walk runs to its end first.
  std::vector<std::u16string> keys;
  OutText key;
  for (BOOL more = m_pSetting->GetFirstItem(SETTING_DATA_LIST, path.pszText, &key.pszText, &key.cchText); more;
       more = m_pSetting->GetNextItem(&key.pszText, &key.cchText))
    keys.push_back(key.Str());
  for (const std::u16string& k : keys) {
    DATABASE_ENTRY database;
    UINT index = 0;
    OutText file;
    hr = m_pSetting->GetUIntAt(SETTING_DATA_ID, path.pszText, k.c_str(), &index);
    if (SUCCEEDED(hr)) hr = m_pSetting->GetStringAt(SETTING_DATA_FILE, path.pszText, k.c_str(), &file.pszText, &file.cchText);
    if (FAILED(hr)) return hr;
    database.dwIndex = index;
    database.file = file.Str();
    entry->databases.push_back(std::move(database));
  }
  return S_OK;
}

// Linear search that returns the first kind with this id, or nullptr when none matches.
CServiceStorage::KIND_ENTRY* CServiceStorage::FindKind(DWORD kind) {
  for (KIND_ENTRY& entry : m_kinds)
    if (entry.dwKind == kind) return &entry;
  return nullptr;
}

// pDataBase is set only after every step succeeded. A failure leaves the entry unopened, so the
// next GetDataBase tries again.
HRESULT CServiceStorage::OpenDataBase(KIND_ENTRY& entry, DATABASE_ENTRY& database) {
  if (!entry.pStorage) return E_UNEXPECTED;
  ComPtr<IBasicStream> table;
  HRESULT hr = entry.pStorage->OpenNamedStream(database.file.c_str(), table.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IStreamStorage> streams;
  hr = entry.pStorage->GetStreamStorage(streams.Put());
  if (FAILED(hr)) return hr;
  // Attach takes over the reference the new object starts with, and a failed nothrow allocation
  // shows up as an empty pointer.
  auto opened = ComPtr<CStreamStorageDataBase>::Attach(new (std::nothrow) CStreamStorageDataBase());
  if (!opened) return E_OUTOFMEMORY;
  hr = OpenTable(streams.Get(), opened.Get(), table.Get());
  if (FAILED(hr)) return hr;
  database.pDataBase = ComPtr<IDataBase>(opened.Get());
  return S_OK;
}

// The database is opened lazily on its first request, under m_cs. On success it returns 1 and an
// added reference that the caller releases. When the kind or index is unknown, or the open fails,
// it returns 0 with *database left null. The last argument is ignored.
BOOL CServiceStorage::GetDataBase(RECORD_KIND kindId, RECORD_INDEX indexId, IDataBase** database, DWORD) {
  if (!database) return 0;
  const DWORD kind = static_cast<DWORD>(kindId);
  const DWORD index = static_cast<DWORD>(indexId);
  *database = nullptr;
  platform::AutoLock lock(m_cs);
  return smart_store::GuardBool([&]() -> BOOL {
    m_cs.AssertHeld();
    KIND_ENTRY* entry = FindKind(kind);
    if (!entry) return 0;
    for (DATABASE_ENTRY& candidate : entry->databases) {
      if (candidate.dwIndex != index) continue;
      // Only the first entry with this index is ever used.
      if (!candidate.pDataBase && FAILED(OpenDataBase(*entry, candidate))) return 0;
      candidate.pDataBase->AddRef();
      *database = candidate.pDataBase.Get();
      return 1;
    }
    return 0;
  });
}

HRESULT CServiceStorage::CreateDataBase(RECORD_KIND kind, RECORD_INDEX index) {
  platform::AutoLock lock(m_cs);
  return smart_store::Guard([&] {
    m_cs.AssertHeld();
    return CreateDataBaseSteps(static_cast<DWORD>(kind), static_cast<DWORD>(index));
  });
}

// An index already listed gives S_FALSE, with nothing created. A kind missing from the account
// kinds or from m_kinds gives E_FAIL. The table stream is made before the setting document records
// it, and the database is opened only after the save. Each failing step returns at once, and
// nothing done before it is undone.
HRESULT CServiceStorage::CreateDataBaseSteps(DWORD kind, DWORD index) {
  KIND_ENTRY* entry = FindKind(kind);
  if (entry) {
    for (const DATABASE_ENTRY& database : entry->databases)
      if (database.dwIndex == index) return S_FALSE;
  }
  const ACCOUNT_KIND* known = FindAccountKind(kind);
  if (!known || !entry || !entry->pStorage || !m_pSetting) return E_FAIL;
  // The stream name comes from kDataBaseNameFormat with the kind's type and the index, and the
  // same name is stored as the data file.
  const std::u16string name = platform::Format(kDataBaseNameFormat, entry->type, LONG(index));
  const DB_SCHEMA_COLUMN* columns = nullptr;
  DWORD count = 0;
  HRESULT hr = SelectSchema(kind, m_version.c_str(), &columns, &count);
  if (FAILED(hr)) return hr;
  std::unique_ptr<DB_COLUMN_DESC[]> descriptors;
  hr = MakeColumnDescriptors(columns, count, &descriptors);
  if (FAILED(hr)) return hr;

  ComPtr<IStreamStorage> streams;
  hr = entry->pStorage->GetStreamStorage(streams.Put());
  if (FAILED(hr)) return hr;
  ComPtr<IBasicStream> table;
  hr = entry->pStorage->CreateNamedStream(name.c_str(), table.Put());
  if (FAILED(hr)) return hr;
  hr = CreateTableStream(streams.Get(), descriptors.get(), table.Get(), count, index);
  if (FAILED(hr)) return hr;

  OutText path;
  hr = m_pSetting->GetItemPath(SETTING_STORAGE_TYPE, nullptr, entry->type.c_str(), &path.pszText, &path.cchText);
  if (FAILED(hr)) return hr;
  // The list key is the index in decimal, so index 12 becomes u"12".
  const std::u16string key = DecimalText(index);
  hr = m_pSetting->AddItem(SETTING_DATA_LIST, path.pszText, key.c_str());
  if (FAILED(hr)) return hr;
  hr = m_pSetting->SetStringAt(SETTING_DATA_FILE, path.pszText, key.c_str(), name.c_str());
  if (FAILED(hr)) return hr;
  // The document is saved before the entry joins m_kinds, so a failed save leaves the new database
  // out of memory.
  hr = m_pSetting->Save();
  if (FAILED(hr)) return hr;

  auto opened = ComPtr<CStreamStorageDataBase>::Attach(new (std::nothrow) CStreamStorageDataBase());
  if (!opened) return E_OUTOFMEMORY;
  // The table stream just created is opened again here as the database this entry hands out.
  hr = OpenTable(streams.Get(), opened.Get(), table.Get());
  if (FAILED(hr)) return hr;
  DATABASE_ENTRY database;
  database.dwIndex = index;
  database.file = name;
  database.type = entry->type;
  database.pDataBase = ComPtr<IDataBase>(opened.Get());
  entry->databases.push_back(std::move(database));
  return S_OK;
}

HRESULT CServiceStorage::DeleteDataBase(RECORD_KIND, RECORD_INDEX) { return S_OK; }
