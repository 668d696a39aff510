/*
 * Keeps byte strings under nonzero 32-bit keys: a header and class table in a caller's stream name
 * a data stream of records, an index tree from key to record offset, and one stack of freed
 * offsets per size class. CreateStore lays the header out, and InitData reads and checks it, then
 * opens the free lists and both streams. Insert and RemoveNow take the file-wide lock and call
 * Refresh before touching anything, so the class table and free lists match what other processes
 * last wrote. Insert reuses a freed record of the smallest fitting class or appends one, then
 * indexes it; RemoveNow unindexes a record and pushes its offset onto its class's free list.
 */
#include "storage/engine/streams/dynamic_data_keystore.h"

#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "storage/engine/streams/blocks_stream.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/base/stream_io.h"

using platform::ComPtr;
using stream_io::ReadAt;
using stream_io::WriteAt;

namespace {

constexpr DWORD HEADER_SIZE = 20;
constexpr DWORD CLASS_ENTRY_SIZE = 8;
constexpr DWORD RECORD_HEADER_SIZE = 4;
constexpr DWORD STANDARD_CLASSES[CDynamicDataKeystore::CLASS_COUNT] = {16, 32, 64, 128, 256};
// Bounds on what a header read from the file may claim.
constexpr DWORD MAX_CLASS_COUNT = 32;
constexpr DWORD MAX_CAPACITY = 0xFFFF;

}  // namespace

CDynamicDataKeystore::~CDynamicDataKeystore() = default;

HRESULT CDynamicDataKeystore::CreateStore(IBasicStream* stream, IStreamStorage* streamStorage, DWORD* headerOffset,
                                          IKeyStore** store) {
  TraceOutput(0x80, TRACE_LEVEL_DETAIL, u"CDynamicDataKeystore::CreateStore enter %d\r\n", MAX_RECORD_SIZE);
  HRESULT hr = [&]() -> HRESULT {
    if (!stream || !streamStorage || !headerOffset) return E_INVALIDARG;
    const uint64_t at = stream->GetLength();
    // The header is 20 + 5 * 8 = 60 bytes, and its offset is kept as a DWORD, so all of it must
    // end at or below 0xFFFFFFFF.
    if (at > 0xFFFFFFFFull - HEADER_SIZE - CLASS_COUNT * CLASS_ENTRY_SIZE) return E_FAIL;
    BYTE header[HEADER_SIZE + CLASS_COUNT * CLASS_ENTRY_SIZE] = {};
    for (DWORD i = 0; i < CLASS_COUNT; ++i) coding::PutU32(header + HEADER_SIZE + i * CLASS_ENTRY_SIZE, STANDARD_CLASSES[i]);
    // The full header with the class table goes out first, with the stream numbers still zero;
    // once the streams exist, only the first 20 bytes are written again.
    if (!WriteAt(stream, at, header, sizeof(header))) return E_FAIL;

    DWORD dataNumber = 0;
    DWORD indexNumber = 0;
    ComPtr<IBasicStream> index;
    HRESULT hr2 = streamStorage->CreateStream(0, nullptr, &dataNumber);
    if (FAILED(hr2)) return hr2;
    hr2 = streamStorage->CreateStream(0, index.Put(), &indexNumber);
    if (FAILED(hr2)) return hr2;
    hr2 = CreateStreamTree(index.Get());
    if (FAILED(hr2)) return hr2;

    coding::PutU32(header + 4, dataNumber);
    coding::PutU32(header + 8, indexNumber);
    coding::PutU32(header + 12, MAX_RECORD_SIZE);
    coding::PutU32(header + 16, CLASS_COUNT);
    if (!WriteAt(stream, at, header, HEADER_SIZE)) return E_FAIL;
    *headerOffset = static_cast<DWORD>(at);
    if (!store) return S_OK;

    auto created = ComPtr<CDynamicDataKeystore>::Attach(new (std::nothrow) CDynamicDataKeystore);
    if (!created) return E_OUTOFMEMORY;
    hr2 = created->InitData(stream, static_cast<DWORD>(at), streamStorage);
    if (FAILED(hr2)) return hr2;
    *store = created.Detach();
    return S_OK;
  }();
  TraceOutput(0x80, TRACE_LEVEL_DETAIL, u"CDynamicDataKeystore::CreateStore exit hr(%d)\r\n", hr);
  return hr;
}

HRESULT CDynamicDataKeystore::InitData(IBasicStream* stream, DWORD headerOffset, IStreamStorage* streamStorage) {
  if (!stream || !streamStorage) return E_INVALIDARG;
  // Clearing the data stream and index first keeps IsOpen false, so ReadHeader skips its check
  // that the streams have not moved, and a failure below leaves the store closed.
  m_pIndex = nullptr;
  m_pDataStream = nullptr;
  m_freeLists.clear();
  m_freeListNumbers.clear();
  m_pHeaderStream = ComPtr<IBasicStream>(stream);
  m_dwHeaderOffset = headerOffset;
  m_pStreamStorage = ComPtr<IStreamStorage>(streamStorage);
  m_pStack = nullptr;
  // If the storage has the block cache interface, it serves as the stack lock and as the place
  // Remove defers to.
  streamStorage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_pStack.Put()));
  HRESULT hr = ReadHeader();
  if (FAILED(hr)) return hr;
  hr = SyncFreeLists();
  if (FAILED(hr)) return hr;

  ComPtr<IBasicStream> data;
  ComPtr<IBasicStream> indexStream;
  hr = streamStorage->OpenStream(m_dwDataStream, BLOCKS_STREAM_SHARED_LENGTH, data.Put());
  if (FAILED(hr)) return hr;
  hr = streamStorage->OpenStream(m_dwIndexStream, BLOCKS_STREAM_SHARED_LENGTH, indexStream.Put());
  if (FAILED(hr)) return hr;
  auto index = ComPtr<CBPlusTreeKeyStore>::Attach(new (std::nothrow) CBPlusTreeKeyStore);
  if (!index) return E_OUTOFMEMORY;
  hr = index->InitData(indexStream.Get());
  if (FAILED(hr)) return hr;
  m_pDataStream = std::move(data);
  m_pIndex = std::move(index);
  return S_OK;
}

HRESULT CDynamicDataKeystore::ReadHeader() {
  BYTE header[HEADER_SIZE];
  if (!ReadAt(m_pHeaderStream.Get(), m_dwHeaderOffset, header, HEADER_SIZE)) return E_FAIL;
  const DWORD dataStream = coding::GetU32(header + 4);
  const DWORD indexStream = coding::GetU32(header + 8);
  const DWORD maxRecord = coding::GetU32(header + 12);
  const DWORD count = coding::GetU32(header + 16);
  // Bounding maxRecord by 0xFFFF - 4 keeps every capacity (data length + 4) within the u16 of a
  // record header.
  if (count == 0 || count > MAX_CLASS_COUNT || maxRecord > MAX_CAPACITY - RECORD_HEADER_SIZE) return E_FAIL;
  // Once open, the store's streams never move.
  if (IsOpen() && (dataStream != m_dwDataStream || indexStream != m_dwIndexStream)) return E_FAIL;

  std::vector<BYTE> table(count * CLASS_ENTRY_SIZE);
  if (!ReadAt(m_pHeaderStream.Get(), uint64_t{m_dwHeaderOffset} + HEADER_SIZE, table.data(),
              static_cast<DWORD>(table.size())))
    return E_FAIL;
  std::vector<SizeClass> classes(count);
  for (DWORD i = 0; i < count; ++i) {
    classes[i].size = coding::GetU32(&table[i * CLASS_ENTRY_SIZE]);
    classes[i].freeList = coding::GetU32(&table[i * CLASS_ENTRY_SIZE + 4]);
    // Each class must hold more than a bare record header and fit a u16 capacity. Sizes are not
    // checked for order, so ClassFor takes the first class that fits in table order.
    if (classes[i].size <= RECORD_HEADER_SIZE || classes[i].size > MAX_CAPACITY) return E_FAIL;
  }
  // Insert accepts data up to maxRecord bytes, so the table's last class must agree with it.
  if (classes.back().size != maxRecord) return E_FAIL;

  m_dwReserved = coding::GetU32(header);
  m_dwDataStream = dataStream;
  m_dwIndexStream = indexStream;
  m_cbMaxRecord = maxRecord;
  m_cClasses = count;
  m_classes = std::move(classes);
  return S_OK;
}

HRESULT CDynamicDataKeystore::SyncFreeLists() {
  m_freeLists.resize(m_cClasses);
  // Resizing keeps the open lists already there; the loop below reopens only the entries whose
  // stream number changed.
  m_freeListNumbers.resize(m_cClasses, 0);
  for (DWORD i = 0; i < m_cClasses; ++i) {
    const DWORD number = m_classes[i].freeList;
    if (m_freeLists[i] && m_freeListNumbers[i] == number) continue;
    m_freeLists[i] = nullptr;
    m_freeListNumbers[i] = 0;
    if (number == 0) continue;
    HRESULT hr = m_pStreamStorage->OpenStream(number, 0, m_freeLists[i].Put());
    if (FAILED(hr)) return hr;
    m_freeListNumbers[i] = number;
  }
  return S_OK;
}

HRESULT CDynamicDataKeystore::Refresh() {
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT hr = ReadHeader();
  if (FAILED(hr)) return hr;
  return SyncFreeLists();
}

bool CDynamicDataKeystore::KeyValue(IKey* key, DWORD* value) {
  // A key must be exactly 4 bytes. It is copied in native byte order, and the value 0 is refused.
  if (!key || key->GetSize() != 4 || !key->GetData()) return false;
  std::memcpy(value, key->GetData(), 4);
  return *value != 0;
}

bool CDynamicDataKeystore::LookUpOffset(DWORD key, DWORD* offset) {
  CUINTKey k(key);
  DWORD size = sizeof(*offset);
  // An index value that is not exactly 4 bytes counts as not found.
  return m_pIndex->LookUp(&k, 0, offset, &size, nullptr) && size == sizeof(*offset);
}

bool CDynamicDataKeystore::ReadRecordHeader(DWORD offset, DWORD* capacity, DWORD* length) {
  BYTE header[RECORD_HEADER_SIZE];
  if (!ReadAt(m_pDataStream.Get(), offset, header, RECORD_HEADER_SIZE)) return false;
  const DWORD cap = coding::GetU16(header);
  const DWORD len = coding::GetU16(header + 2);
  // A header is accepted only if its data fits inside its capacity and under the largest record
  // size, and the whole record lies inside the data stream.
  if (cap < RECORD_HEADER_SIZE || len > cap - RECORD_HEADER_SIZE || len > m_cbMaxRecord) return false;
  if (uint64_t{offset} + cap > m_pDataStream->GetLength()) return false;
  *capacity = cap;
  *length = len;
  return true;
}

int CDynamicDataKeystore::ClassFor(DWORD needed) const {
  for (DWORD i = 0; i < m_cClasses; ++i) {
    if (m_classes[i].size >= needed) return static_cast<int>(i);
  }
  return -1;
}

bool CDynamicDataKeystore::PopFree(int sizeClass, DWORD* offset) {
  IBasicStream* list = m_freeLists[sizeClass].Get();
  if (!list) return false;
  const uint64_t dataLength = m_pDataStream->GetLength();
  // A length that is not a multiple of 4 is rounded down. For example, length 10 reads the entry
  // at bytes 4..7 and cuts the list to 4. Each entry read is cut off even when it is dropped, and
  // an empty list gives false.
  for (uint64_t length = list->GetLength() / 4 * 4; length >= 4; length -= 4) {
    BYTE raw[4];
    if (!ReadAt(list, length - 4, raw, 4) || !list->SetLength(length - 4)) return false;
    const DWORD candidate = coding::GetU32(raw);
    // An offset outside the data stream is dropped rather than handed out.
    if (uint64_t{candidate} + m_classes[sizeClass].size <= dataLength) {
      *offset = candidate;
      return true;
    }
  }
  return false;
}

bool CDynamicDataKeystore::PushFree(int sizeClass, DWORD offset) {
  // A class's free list is made on its first push. Its number goes into the class entry in the
  // header, so other processes find it at their next Refresh.
  if (!m_freeLists[sizeClass]) {
    DWORD number = 0;
    if (FAILED(m_pStreamStorage->CreateStream(0, m_freeLists[sizeClass].Put(), &number))) return false;
    m_freeListNumbers[sizeClass] = number;
    m_classes[sizeClass].freeList = number;
    BYTE entry[CLASS_ENTRY_SIZE];
    coding::PutU32(entry, m_classes[sizeClass].size);
    coding::PutU32(entry + 4, number);
    if (!WriteAt(m_pHeaderStream.Get(),
                 uint64_t{m_dwHeaderOffset} + HEADER_SIZE + CLASS_ENTRY_SIZE * static_cast<DWORD>(sizeClass), entry,
                 CLASS_ENTRY_SIZE))
      return false;
  }
  IBasicStream* list = m_freeLists[sizeClass].Get();
  BYTE raw[4];
  coding::PutU32(raw, offset);
  // The entry goes at the rounded-down length, matching where PopFree reads from.
  return WriteAt(list, list->GetLength() / 4 * 4, raw, 4);
}

LONG CDynamicDataKeystore::LookUp(IKey* key, DWORD, void* value, DWORD* size, IKey** found) {
  CStackLock stack(m_pStack.Get());
  DWORD k = 0;
  // Answers 0 when the store is closed, `size` is null, or the key is not a nonzero 4-byte key.
  if (!IsOpen() || !size || !KeyValue(key, &k)) return 0;
  COperationScope operation;
  DWORD offset = 0;
  DWORD capacity = 0;
  DWORD length = 0;
  if (!LookUpOffset(k, &offset) || !ReadRecordHeader(offset, &capacity, &length)) return 0;
  if (value) {
    BYTE** buffer = static_cast<BYTE**>(value);
    // On input, *size is the caller's buffer capacity. A zero-length record still gets a 1-byte
    // array, so *buffer is never left null.
    if (!*buffer || *size < length) {
      BYTE* fresh = new (std::nothrow) BYTE[length ? length : 1];
      if (!fresh) return 0;
      *buffer = fresh;
    }
    if (length && m_pDataStream->Read(*buffer, length) != length) return 0;
  }
  *size = length;
  if (found) *found = CreateKey(KEY_TYPE_UINT, &k, 4);
  return 1;
}

HRESULT CDynamicDataKeystore::EnumKeys(PFN_ENUM_KEYS, void*) { return S_OK; }

// Answers 0 while no index is open.
DWORD CDynamicDataKeystore::GetCount() {
  CStackLock stack(m_pStack.Get());
  return m_pIndex ? m_pIndex->GetCount() : 0;
}

LONG CDynamicDataKeystore::Insert(IKey* key, const void* value, DWORD size) {
  CStackLock stack(m_pStack.Get());
  DWORD k = 0;
  COperationScope operation;
  CFileWideLock fileWide(m_pStreamStorage.Get());
  // Refresh runs after the file-wide lock is held, so the free lists and data length seen here
  // stay current until Unlock.
  if (fileWide.Failed() || !KeyValue(key, &k) || (size && !value) || FAILED(Refresh())) return 0;
  if (size > m_cbMaxRecord) return 0;
  DWORD existing = 0;
  // A key that is already present is refused, not overwritten.
  if (LookUpOffset(k, &existing)) return 0;

  const DWORD needed = size + RECORD_HEADER_SIZE;
  const int sizeClass = ClassFor(needed);
  // For example, 20 bytes need 24 and take class 32. Because the last class equals the largest
  // record size, 253 to 256 bytes need 257 to 260 and fit no class: such a record is appended with
  // exactly the capacity it needs.
  const DWORD capacity = sizeClass >= 0 ? m_classes[sizeClass].size : needed;
  DWORD offset = 0;
  if (sizeClass < 0 || !PopFree(sizeClass, &offset)) {
    const uint64_t end = m_pDataStream->GetLength();
    // Record offsets are stored as DWORDs, so an appended record must end within 32 bits.
    if (end + capacity > 0xFFFFFFFFull) return 0;
    offset = static_cast<DWORD>(end);
  }
  std::vector<BYTE> record(capacity, 0);
  coding::PutU16(record.data(), static_cast<WORD>(capacity));
  coding::PutU16(record.data() + 2, static_cast<WORD>(size));
  if (size) std::memcpy(record.data() + RECORD_HEADER_SIZE, value, size);
  // The whole capacity is written, including zero padding, so reused space keeps nothing of its
  // previous record.
  if (!WriteAt(m_pDataStream.Get(), offset, record.data(), capacity)) return 0;

  CUINTKey indexKey(k);
  if (!m_pIndex->Insert(&indexKey, &offset, sizeof(offset))) return 0;
  // A section that was undone took the record back with it.
  return SUCCEEDED(fileWide.Unlock()) ? 1 : 0;
}

LONG CDynamicDataKeystore::Remove(IKey* key) {
  CStackLock stack(m_pStack.Get());
  DWORD k = 0;
  if (!KeyValue(key, &k)) return 0;
  if (m_pStack) {
    {
      COperationScope operation;
      CFileWideLock fileWide(m_pStreamStorage.Get());
      DWORD offset = 0;
      // Before deferring, the key is checked under the file-wide lock; a missing key fails at once
      // instead of queuing a removal.
      if (fileWide.Failed() || FAILED(Refresh()) || !LookUpOffset(k, &offset)) return 0;
    }
    // Inside a lock scope the record goes once the scope has committed: a scope that is
    // undone keeps the record its entries still name.
    ComPtr<CDynamicDataKeystore> self(this);
    const HRESULT deferred = m_pStack->DeferUntilCommitted([self, k] { (void)self->RemoveNow(k); });
    // S_FALSE from DeferUntilCommitted falls through to removing at once; any other result is the
    // answer, and the queued call holds a reference to the store.
    if (deferred != S_FALSE) return SUCCEEDED(deferred) ? 1 : 0;
  }
  return RemoveNow(k);
}

LONG CDynamicDataKeystore::RemoveNow(DWORD k) {
  CStackLock stack(m_pStack.Get());
  COperationScope operation;
  CFileWideLock fileWide(m_pStreamStorage.Get());
  if (fileWide.Failed() || FAILED(Refresh())) return 0;
  DWORD offset = 0;
  if (!LookUpOffset(k, &offset)) return 0;
  CUINTKey indexKey(k);
  // The index entry goes first, so a failure below only leaves the record's space unreused.
  if (!m_pIndex->Remove(&indexKey)) return 0;
  DWORD capacity = 0;
  DWORD length = 0;
  if (ReadRecordHeader(offset, &capacity, &length)) {
    for (DWORD i = 0; i < m_cClasses; ++i) {
      // Only a capacity equal to a class size is recycled. An exact-fit record, such as a 260-byte
      // one, and a record whose header fails the checks are left in place without being reused.
      if (m_classes[i].size == capacity) {
        PushFree(static_cast<int>(i), offset);
        break;
      }
    }
  }
  return SUCCEEDED(fileWide.Unlock()) ? 1 : 0;
}
