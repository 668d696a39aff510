/*
 * Keeps a tree of storages and named streams inside one stream storage. Each storage is a stream
 * whose 8-byte header holds its own number and its table stream's number; that table maps
 * normalised entry names to FILEINFO values. Every path call takes the stack lock and goes through
 * AtPath, which splits the path. When more components follow, AtPath opens the first as a
 * temporary sub-storage that repeats the call with the rest, so a deep path opens one CFileStorage
 * per level. MakeStorage lays a storage out and InitStorage opens one; the data store holds each
 * entry's name under its stream number.
 */
#include "storage/engine/streams/file_storage.h"

#include <new>
#include <vector>

#include "common/trace/trace.h"
#include "platform/base/wstr.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/stream_io.h"
#include "storage/engine/base/string_hashing.h"

using platform::ComPtr;

namespace {

constexpr DWORD HEADER_SIZE = 8;

bool WriteHeader(IBasicStream* stream, DWORD own, DWORD table) {
  BYTE raw[HEADER_SIZE];
  coding::PutU32(raw, own);
  coding::PutU32(raw + 4, table);
  return stream_io::WriteAt(stream, 0, raw, HEADER_SIZE);
}

HRESULT InsertName(IKeyStore* dataStore, DWORD streamNumber, std::u16string_view name) {
  // Stores the name as UTF-16, 2 bytes per code unit, under a key built from the stream number; a
  // 0 from Insert becomes E_FAIL.
  std::vector<BYTE> raw(name.size() * 2 + 1);
  coding::PutUtf16(raw.data(), name);
  CUINTKey key(streamNumber);
  return dataStore->Insert(&key, raw.data(), static_cast<DWORD>(name.size() * 2)) ? S_OK : E_FAIL;
}

}  // namespace

bool IsValidEntryName(const WCHAR* name) {
  // Null and empty names fail. The length is then capped at MAX_ENTRY_NAME_LENGTH units, and any
  // separator rejects the name, so it can name only one entry.
  if (!name || !*name) return false;
  const size_t length = platform::WStrLen(name);
  if (length > MAX_ENTRY_NAME_LENGTH) return false;
  return std::u16string_view(name, length).find(STORAGE_PATH_SEPARATOR) == std::u16string_view::npos;
}

CFileStorage::~CFileStorage() = default;

HRESULT CFileStorage::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IFileStorage>(this, iid, out, {IID_IFileStorage});
}

ULONG CFileStorage::AddRef() { return m_cRef.Increment(); }

ULONG CFileStorage::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

void CFileStorage::ReleaseStorage() {
  m_pTable = nullptr;
  m_pDataStore = nullptr;
  m_pStreamStorage = nullptr;
  m_pStack = nullptr;
  m_pStorageStream = nullptr;
  m_dwStorageStream = 0;
  m_dwTableStream = 0;
}

HRESULT CFileStorage::InitStorage(IStreamStorage* streamStorage, IBasicStream* storageStream, IKeyStore* dataStore) {
  TraceOutput(0x40, TRACE_LEVEL_DETAIL, u"CFileStorage::InitStorage enter\r\n");
  // The body runs in a lambda so the exit trace records the result of every return path.
  HRESULT hr = [&]() -> HRESULT {
    if (!streamStorage || !storageStream || !dataStore) return E_INVALIDARG;
    // ReleaseStorage runs first, so after any later failure m_pTable stays null and path calls
    // fail instead of using a half-opened storage.
    ReleaseStorage();
    m_pStreamStorage = ComPtr<IStreamStorage>(streamStorage);
    streamStorage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_pStack.Put()));
    m_pStorageStream = ComPtr<IBasicStream>(storageStream);
    m_pDataStore = ComPtr<IKeyStore>(dataStore);
    m_dwHeaderOffset = 0;
    BYTE raw[HEADER_SIZE];
    if (!stream_io::ReadAt(storageStream, m_dwHeaderOffset, raw, HEADER_SIZE)) return E_FAIL;
    m_dwStorageStream = coding::GetU32(raw);
    m_dwTableStream = coding::GetU32(raw + 4);
    ComPtr<IBasicStream> tableStream;
    HRESULT hr2 = streamStorage->OpenStream(m_dwTableStream, BLOCKS_STREAM_SHARED_LENGTH, tableStream.Put());
    if (FAILED(hr2)) return hr2;
    auto table = ComPtr<CFileInfoTableKeyStore>::Attach(new (std::nothrow) CFileInfoTableKeyStore);
    if (!table) return E_OUTOFMEMORY;
    hr2 = table->InitData(dataStore, tableStream.Get(), 0);
    if (FAILED(hr2)) return hr2;
    m_pTable = std::move(table);
    return S_OK;
  }();
  TraceOutput(0x40, TRACE_LEVEL_DETAIL, u"CFileStorage::InitStorage exit hr(0x%x)\r\n", hr);
  return hr;
}

LONG CFileStorage::GetFileInfo(const std::u16string& name, FILEINFO* info) {
  // Also reached from other public calls of this class, which already hold the stack lock by then.
  CStackLock stack(m_pStack.Get());
  TraceOutput(0x40, TRACE_LEVEL_DETAIL, u"CFileStorage::GetFileInfo enter name = %s\r\n", name);
  if (!m_pTable || !info) return 0;
  CStringKey key(name.c_str());
  DWORD size = FILEINFO_SIZE;
  // LookUp sets size to 0 for a short buffer, so the result is 1 only when the key is found and
  // the full 8 bytes arrived.
  return m_pTable->LookUp(&key, 0, info, &size, nullptr) && size == FILEINFO_SIZE ? 1 : 0;
}

bool CFileStorage::SplitName(const WCHAR* name, std::u16string* first, std::u16string* rest) {
  std::u16string collapsed;
  // A separator is dropped when the raw character before it is also a separator, so a run
  // collapses to one.
  for (const WCHAR* p = name; *p; ++p) {
    if (*p == STORAGE_PATH_SEPARATOR && p != name && p[-1] == STORAGE_PATH_SEPARATOR) continue;
    collapsed.push_back(*p);
  }
  std::u16string_view path(collapsed);
  // Example with separator S: "SSASSSB" collapses to "SASB", drops the leading S to give "ASB",
  // and splits into first "A" and rest "SB".
  if (!path.empty() && path.front() == STORAGE_PATH_SEPARATOR) path.remove_prefix(1);
  const size_t cut = path.find(STORAGE_PATH_SEPARATOR);
  *first = std::u16string(path.substr(0, cut));
  // A trailing separator, as in "AS", leaves rest "S". ResolvePath then opens A and hands it an
  // empty path, which SplitName rejects, so the call fails with E_FAIL.
  if (cut == std::u16string_view::npos) {
    rest->clear();
  } else {
    // The rest keeps its leading separator, which marks it as a path even when empty.
    *rest = std::u16string(path.substr(cut));
  }
  return !first->empty();
}

bool CFileStorage::IsNameStorable(const std::u16string& name) {
  // The byte size (2 per unit) must fit the data store's value size because the name is stored
  // there; both limits apply.
  return name.size() <= MAX_ENTRY_NAME_LENGTH && static_cast<LONG>(name.size() * 2) <= m_pDataStore->GetValueSize();
}

HRESULT CFileStorage::ResolvePath(const WCHAR* name, std::u16string* first, ComPtr<IFileStorage>* sub,
                                  std::u16string* rest) {
  if (!SplitName(name, first, rest)) return E_FAIL;
  if (rest->empty()) return S_OK;
  HRESULT hr = OpenSubStorage(*first, sub->Put());
  if (FAILED(hr)) return hr;
  // Makes rest relative to the sub-storage: "SB" becomes "B".
  rest->erase(0, 1);  // the separator
  return S_OK;
}

template <class Below, class Here>
HRESULT CFileStorage::AtPath(const WCHAR* name, Below below, Here here) {
  if (!m_pTable) return E_UNEXPECTED;
  std::u16string first, rest;
  ComPtr<IFileStorage> sub;
  const HRESULT hr = ResolvePath(name, &first, &sub, &rest);
  if (FAILED(hr)) return hr;
  // Example: for "ASBSC" this storage opens A and calls the same method on it with "BSC"; A opens
  // B and calls it with "C"; B then acts on C itself. Each sub-storage is released when `sub`
  // leaves scope after `below` returns.
  if (sub) return below(sub.Get(), rest.c_str());
  return here(first);
}

HRESULT CFileStorage::OpenSubStorage(const std::u16string& first, IFileStorage** storage) {
  FILEINFO info{};
  if (!GetFileInfo(NormalizeName(first), &info)) return E_FAIL;
  ComPtr<IBasicStream> stream;
  HRESULT hr = m_pStreamStorage->OpenStream(info.dwStreamNumber, BLOCKS_STREAM_SHARED_LENGTH, stream.Put());
  if (FAILED(hr)) return hr;
  auto sub = ComPtr<CFileStorage>::Attach(new (std::nothrow) CFileStorage);
  if (!sub) return E_OUTOFMEMORY;
  // The sub-storage shares this storage's stream storage and data store.
  hr = sub->InitStorage(m_pStreamStorage.Get(), stream.Get(), m_pDataStore.Get());
  if (FAILED(hr)) return hr;
  // A named stream is not a storage: its first word is not its own number.
  if (sub->GetStorageId() != info.dwStreamNumber) return E_FAIL;
  *storage = sub.Detach();
  return S_OK;
}

template <class Fill>
HRESULT CFileStorage::CreateEntry(const std::u16string& first, Fill fill) {
  if (!IsNameStorable(first)) return E_INVALIDARG;
  const std::u16string normal = NormalizeName(first);
  FILEINFO info{};
  // A name already taken in normalised form gives E_FAIL before any stream is created.
  if (GetFileInfo(normal, &info)) return E_FAIL;
  DWORD number = 0;
  ComPtr<IBasicStream> stream;
  HRESULT hr = m_pStreamStorage->CreateStream(BLOCKS_STREAM_SHARED_LENGTH, stream.Put(), &number);
  if (FAILED(hr)) return hr;
  // fill must lay out the stream and store the name under `number` before the Insert below,
  // because the table's Insert requires the name to be in the data store already.
  hr = fill(normal, number, stream.Get());
  if (FAILED(hr)) return hr;
  CStringKey key(normal.c_str());
  info = FILEINFO{FILEINFO_FLAG_ENTRY, number};
  // The entry is listed only once its stream is ready; a failure in fill leaves the new stream
  // unlisted.
  return m_pTable->Insert(&key, &info, FILEINFO_SIZE) ? S_OK : E_FAIL;
}

HRESULT CFileStorage::CreateStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) {
  CStackLock stack(m_pStack.Get());
  if (!name) return E_INVALIDARG;
  TraceOutput(0x40, TRACE_LEVEL_DETAIL, u"CFileStorage::CreateStorage enter name = %s flags = 0x%x\r\n", name, flags);
  const HRESULT hr = AtPath(
      name, [&](IFileStorage* sub, const WCHAR* rest) { return sub->CreateStorage(rest, flags, storage); },
      [&](const std::u16string& first) {
        ComPtr<IFileStorage> created;
        // The storage keeps its name as given; the table keys it by its normalised form.
        const HRESULT made = CreateEntry(first, [&](const std::u16string&, DWORD number, IBasicStream* stream) {
          // `created` is always passed, so MakeStorage also opens the new storage. It is handed
          // out only when `storage` is given and is otherwise released here.
          return MakeStorage(first.c_str(), number, stream, m_pStreamStorage.Get(), m_pDataStore.Get(),
                             created.Put());
        });
        if (FAILED(made)) return made;
        if (storage) *storage = created.Detach();
        return S_OK;
      });
  TraceOutput(0x40, TRACE_LEVEL_DETAIL, u"CFileStorage::CreateStorage exit hr(0x%x)\r\n", hr);
  return hr;
}

HRESULT CFileStorage::OpenStorage(const WCHAR* name, DWORD flags, IFileStorage** storage) {
  CStackLock stack(m_pStack.Get());
  if (!name || !storage) return E_INVALIDARG;
  return AtPath(
      name, [&](IFileStorage* sub, const WCHAR* rest) { return sub->OpenStorage(rest, flags, storage); },
      [&](const std::u16string& first) { return OpenSubStorage(first, storage); });
}

HRESULT CFileStorage::CreateNamedStream(const WCHAR* name, IBasicStream** stream) {
  CStackLock stack(m_pStack.Get());
  if (!name || !stream) return E_INVALIDARG;
  return AtPath(
      name, [&](IFileStorage* sub, const WCHAR* rest) { return sub->CreateNamedStream(rest, stream); },
      [&](const std::u16string& first) {
        ComPtr<IBasicStream> created;
        const HRESULT made = CreateEntry(first, [&](const std::u16string& normal, DWORD number, IBasicStream* fresh) {
          // Keeps a reference to the fresh stream so it can be handed to the caller once the entry
          // is inserted.
          created = ComPtr<IBasicStream>(fresh);
          return InsertName(m_pDataStore.Get(), number, normal);
        });
        if (FAILED(made)) return made;
        *stream = created.Detach();
        return S_OK;
      });
}

HRESULT CFileStorage::OpenNamedStream(const WCHAR* name, IBasicStream** stream) {
  CStackLock stack(m_pStack.Get());
  if (!name || !stream) return E_INVALIDARG;
  return AtPath(
      name, [&](IFileStorage* sub, const WCHAR* rest) { return sub->OpenNamedStream(rest, stream); },
      [&](const std::u16string& first) {
        FILEINFO info{};
        if (!GetFileInfo(NormalizeName(first), &info)) return E_FAIL;
        return m_pStreamStorage->OpenStream(info.dwStreamNumber, BLOCKS_STREAM_SHARED_LENGTH, stream);
      });
}

LONG CFileStorage::HasEntry(const WCHAR* name) {
  CStackLock stack(m_pStack.Get());
  if (!name || !m_pTable) return 0;
  std::u16string first, rest;
  ComPtr<IFileStorage> sub;
  // Resolves the path by hand instead of through AtPath because the result is a LONG: any failure,
  // including an unopenable intermediate storage, gives 0.
  if (FAILED(ResolvePath(name, &first, &sub, &rest))) return 0;
  if (sub) return sub->HasEntry(rest.c_str());
  FILEINFO info{};
  return GetFileInfo(NormalizeName(first), &info);
}

HRESULT CFileStorage::DeleteEntry(const WCHAR* name, bool storage) {
  CStackLock stack(m_pStack.Get());
  if (!name) return E_INVALIDARG;
  return AtPath(
      name,
      [&](IFileStorage* sub, const WCHAR* rest) {
        // `storage` only chooses which method a sub-storage is asked; at the last step both kinds
        // are deleted the same way.
        return storage ? sub->DeleteStorage(rest) : sub->DeleteNamedStream(rest);
      },
      [&](const std::u16string& first) {
        const std::u16string normal = NormalizeName(first);
        FILEINFO info{};
        if (!GetFileInfo(normal, &info)) return E_FAIL;
        // The entry's stream is deleted before its table entry; if that fails, the entry stays
        // listed.
        const HRESULT hr = m_pStreamStorage->DeleteStream(info.dwStreamNumber);
        if (FAILED(hr)) return hr;
        // The table removes the entry first and then its stored name, which its probe reads.
        CStringKey key(normal.c_str());
        return m_pTable->Remove(&key) ? S_OK : E_FAIL;
      });
}

HRESULT CFileStorage::DeleteStorage(const WCHAR* name) { return DeleteEntry(name, true); }

HRESULT CFileStorage::DeleteNamedStream(const WCHAR* name) { return DeleteEntry(name, false); }

HRESULT CFileStorage::GetStreamStorage(IStreamStorage** storage) {
  if (!storage) return E_INVALIDARG;
  if (!m_pStreamStorage) return E_UNEXPECTED;
  *storage = m_pStreamStorage.Get();
  (*storage)->AddRef();
  return S_OK;
}

HRESULT CFileStorage::Reload() {
  CStackLock stack(m_pStack.Get());
  if (!m_pStreamStorage || !m_pDataStore || !m_pTable) return E_FAIL;
  // Reloads the stream storage, then the data store, then the table; the first failure returns and
  // skips the rest.
  HRESULT hr = m_pStreamStorage->Reload();
  if (FAILED(hr)) return hr;
  hr = m_pDataStore->Reload();
  if (FAILED(hr)) return hr;
  return m_pTable->Reload();
}

HRESULT CFileStorage::Flush() {
  CStackLock stack(m_pStack.Get());
  if (!m_pStorageStream || !m_pStreamStorage || !m_pDataStore || !m_pTable) return E_FAIL;
  if (!m_pStorageStream->Flush()) return E_FAIL;
  HRESULT hr = m_pStreamStorage->Flush();
  if (FAILED(hr)) return hr;
  hr = m_pDataStore->Flush();
  if (FAILED(hr)) return hr;
  return m_pTable->Flush();
}

HRESULT MakeStorage(const WCHAR* name, DWORD storageStreamNumber, IBasicStream* storageStream,
                    IStreamStorage* streamStorage, IKeyStore* dataStore, IFileStorage** storage) {
  if (!storageStream || !streamStorage || !dataStore) return E_INVALIDARG;
  // With a null name nothing is stored; otherwise the name goes under the storage's own stream
  // number.
  if (name && FAILED(InsertName(dataStore, storageStreamNumber, name))) return E_FAIL;
  // The header is written first with table number 0 and again below once the table stream exists;
  // a failure in between leaves the 0.
  if (!WriteHeader(storageStream, storageStreamNumber, 0)) return E_FAIL;
  DWORD tableNumber = 0;
  ComPtr<IBasicStream> tableStream;
  HRESULT hr = streamStorage->CreateStream(BLOCKS_STREAM_SHARED_LENGTH, tableStream.Put(), &tableNumber);
  if (FAILED(hr)) return hr;
  DWORD tableOffset = 0;
  hr = CreateFileTable(tableStream.Get(), &tableOffset);
  if (FAILED(hr)) return hr;
  if (!WriteHeader(storageStream, storageStreamNumber, tableNumber)) return E_FAIL;
  // With no `storage` the layout is complete and nothing is opened.
  if (!storage) return S_OK;
  auto created = ComPtr<CFileStorage>::Attach(new (std::nothrow) CFileStorage);
  if (!created) return E_OUTOFMEMORY;
  hr = created->InitStorage(streamStorage, storageStream, dataStore);
  if (FAILED(hr)) return hr;
  *storage = created.Detach();
  return S_OK;
}

HRESULT RecoverDeadWriters(IFileStorage* storage, std::u16string_view guard) {
  ComPtr<IStreamStorage> streams;
  ComPtr<IBlockCache> cache;
  if (!storage || FAILED(storage->GetStreamStorage(streams.Put())) || !streams ||
      FAILED(streams->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(cache.Put()))))
    return E_FAIL;
  return cache->RecoverDeadWriters(guard);
}
