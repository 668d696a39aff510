// The layout of the three streams is drawn in stream_storage_database.h.
#include "storage/engine/streams/stream_storage_database.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/base/stream_io.h"

namespace {

using stream_io::ReadAll;
using stream_io::SeekTo;
using stream_io::WriteAll;

// Copied into the 16-byte tag of each table header that CreateTableStream makes.
const char kTag[16] = "DATABASESTREAMS";

using coding::GetU16;
using coding::GetU32;
using coding::PutU16;
using coding::PutU32;

// Lays the header out as the 16-byte tag followed by ten u32 words at offsets 16 to 52, 56 bytes
// in all. DecodeHeader reads the same offsets.
void EncodeHeader(const DB_TABLE_HEADER& h, BYTE* out) {
  std::memcpy(out, h.tag, 16);
  PutU32(out + 16, h.dwReserved1);
  PutU32(out + 20, h.dwIndex);
  PutU32(out + 24, h.dwDataSize);
  PutU32(out + 28, h.dwReserved2);
  PutU32(out + 32, h.dwColumnCount);
  PutU32(out + 36, h.dwVarDataStream);
  PutU32(out + 40, h.dwRecordCount);
  PutU32(out + 44, h.dwRecordLength);
  PutU32(out + 48, h.dwReserved3);
  PutU32(out + 52, h.dwFirstRecord);
}

void DecodeHeader(const BYTE* in, DB_TABLE_HEADER* h) {
  std::memcpy(h->tag, in, 16);
  h->dwReserved1 = GetU32(in + 16);
  h->dwIndex = GetU32(in + 20);
  h->dwDataSize = GetU32(in + 24);
  h->dwReserved2 = GetU32(in + 28);
  h->dwColumnCount = GetU32(in + 32);
  h->dwVarDataStream = GetU32(in + 36);
  h->dwRecordCount = GetU32(in + 40);
  h->dwRecordLength = GetU32(in + 44);
  h->dwReserved3 = GetU32(in + 48);
  h->dwFirstRecord = GetU32(in + 52);
}

// A field descriptor covers 15 bytes with no padding: u16 id at 0, type byte at 2, u16 width at 3,
// u32 reserved at 5, u16 sub-id at 9, and at 11 the u32 offset of the field inside the record.
void EncodeField(const DB_FIELD_DESC& f, BYTE* out) {
  PutU16(out, f.column.wId);
  out[2] = f.column.bType;
  PutU16(out + 3, f.column.wWidth);
  PutU32(out + 5, f.column.dwReserved);
  PutU16(out + 9, f.column.wSubId);
  PutU32(out + 11, f.dwOffset);
}

DB_FIELD_DESC DecodeField(const BYTE* in) {
  DB_FIELD_DESC f;
  f.column.wId = GetU16(in);
  f.column.bType = in[2];
  f.column.wWidth = GetU16(in + 3);
  f.column.dwReserved = GetU32(in + 5);
  f.column.wSubId = GetU16(in + 9);
  f.dwOffset = GetU32(in + 11);
  return f;
}


}  // namespace

// Close flushes a table that is still open before dropping its streams.
CStreamStorageDataBase::~CStreamStorageDataBase() { Close(); }

// After the flush, all streams, cached stamps, tokens and the field table are dropped. An
// m_lUnwritten of -1 means no record is counted without its bytes.
void CStreamStorageDataBase::Close() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (m_pTableStream) Flush();
  m_pTableStream = nullptr;
  m_pTableBlocks = nullptr;
  m_qwHeaderStamp = 0;
  m_qwHeaderToken = 0;
  m_pRecordStream = nullptr;
  m_pRecordBlocks = nullptr;
  m_lUnwritten = -1;
  m_pVarStream = nullptr;
  m_pVarBlocks = nullptr;
  m_qwSpanToken = 0;
  m_bHeaderModified = FALSE;
  ClearFields();
  m_header = DB_TABLE_HEADER{};
}

// The table stream holds the header, the u32 number of the record stream, and then one descriptor
// per column. The record stream holds fixed-length records; the variable-data stream holds the
// bytes their variable fields point to. Any failure inside the lambda closes the table again.
HRESULT CStreamStorageDataBase::Open(IStreamStorage* storage, IBasicStream* tableStream) {
  if (!storage || !tableStream) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  Close();
  m_pTableStream = platform::ComPtr<IBasicStream>(tableStream);
  // The cast gives direct block access and content stamps when the stream is a CBlocksStream.
  // Otherwise the pointer is null and reads go through seek and read.
  m_pTableBlocks = dynamic_cast<CBlocksStream*>(tableStream);
  m_qwHeaderStamp = 0;
  m_qwHeaderToken = 0;
  m_dwHeaderPosition = 0;
  m_bHeaderModified = FALSE;
  HRESULT hr = [&]() -> HRESULT {
    BYTE prefix[TABLE_PREFIX_SIZE];
    if (!SeekTo(tableStream, m_dwHeaderPosition) || !ReadAll(tableStream, prefix, TABLE_PREFIX_SIZE)) return E_FAIL;
    DB_TABLE_HEADER header;
    DecodeHeader(prefix, &header);
    // The record stream's number follows the header directly and ends the prefix.
    const DWORD recordStream = GetU32(prefix + HEADER_SIZE);
    const DWORD count = header.dwColumnCount;
    // Example: with 3 columns, the table stream must hold at least TABLE_PREFIX_SIZE + 3 ×
    // FIELD_DESC_SIZE bytes before anything else is read.
    if (count > DB_MAX_COLUMNS ||
        tableStream->GetLength() < uint64_t(TABLE_PREFIX_SIZE) + uint64_t(FIELD_DESC_SIZE) * count)
      return E_FAIL;
    HRESULT hr = storage->OpenStream(recordStream, BLOCKS_STREAM_SHARED_LENGTH, m_pRecordStream.Put());
    if (FAILED(hr)) return hr;
    hr = storage->OpenStream(header.dwVarDataStream, BLOCKS_STREAM_SHARED_LENGTH, m_pVarStream.Put());
    if (FAILED(hr)) return hr;
    if (!m_pRecordStream || !m_pVarStream) return E_FAIL;
    m_pRecordBlocks = dynamic_cast<CBlocksStream*>(m_pRecordStream.Get());
    m_pVarBlocks = dynamic_cast<CBlocksStream*>(m_pVarStream.Get());
    const DWORD bytes = FIELD_DESC_SIZE * count;
    // One element is allocated for zero columns so that a null pointer can only mean an allocation
    // failure.
    std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[bytes ? bytes : 1]);
    std::unique_ptr<DB_FIELD_DESC[]> fields(new (std::nothrow) DB_FIELD_DESC[count ? count : 1]);
    if (!raw || !fields) return E_OUTOFMEMORY;
    // The descriptors are read from wherever the prefix read left the stream position.
    if (!ReadAll(tableStream, raw.get(), bytes)) return E_FAIL;
    for (DWORD i = 0; i < count; ++i) fields[i] = DecodeField(raw.get() + FIELD_DESC_SIZE * i);
    m_header = header;
    hr = SetFields(std::move(fields));
    if (FAILED(hr)) return hr;
    // A table that has records opens with record 0 current.
    if (m_header.dwRecordCount != 0) return LoadRecord(0);
    return S_OK;
  }();
  if (FAILED(hr)) Close();
  return hr;
}

// Returns 0 when the table stream is not a CBlocksStream; ReloadHeader treats 0 as an unknown
// stamp.
UINT64 CStreamStorageDataBase::HeaderStamp() {
  return m_pTableBlocks ? m_pTableBlocks->GetContentStamp(m_dwHeaderPosition) : 0;
}

// Refreshes m_header from disk. It needs an open table with a record buffer.
HRESULT CStreamStorageDataBase::ReloadHeader() {
  if (!m_pTableStream || !m_pRecord) return E_UNEXPECTED;
  // A header held back is newer than the file's: nobody else writes the table meanwhile.
  if (m_bHeaderModified) return S_OK;
  // Nothing of the file changed for this process since the header was read or written.
  const UINT64 token = m_pTableBlocks ? m_pTableBlocks->GetChangeToken() : 0;
  // The stamp is fetched only when the change token has moved. With token 7 recorded and 7 seen
  // again, the kept stamp is reused without reading.
  const UINT64 stamp = m_qwHeaderStamp != 0 && token != 0 && token == m_qwHeaderToken ? m_qwHeaderStamp : HeaderStamp();
  // An unchanged stamp restores the header last read or written, replacing whatever m_header holds
  // in memory.
  if (stamp != 0 && stamp == m_qwHeaderStamp) {
    m_header = m_headerOnDisk;
    m_bHeaderModified = FALSE;
    m_qwHeaderToken = token;
    return S_OK;
  }
  // Stamp and token are cleared before the read so that a failed read leaves nothing to match
  // later.
  m_qwHeaderStamp = 0;
  m_qwHeaderToken = 0;
  BYTE raw[HEADER_SIZE];
  if (!SeekTo(m_pTableStream.Get(), m_dwHeaderPosition) || !ReadAll(m_pTableStream.Get(), raw, HEADER_SIZE))
    return E_FAIL;
  DB_TABLE_HEADER header;
  DecodeHeader(raw, &header);
  // Column count, record length and first record determine the buffers and offsets already in use,
  // so a header that changed any of them is refused.
  if (header.dwColumnCount != m_header.dwColumnCount || header.dwRecordLength != m_header.dwRecordLength ||
      header.dwFirstRecord != m_header.dwFirstRecord)
    return E_FAIL;
  m_header = header;
  m_bHeaderModified = FALSE;
  m_headerOnDisk = header;
  m_qwHeaderStamp = stamp;
  m_qwHeaderToken = token;
  return S_OK;
}

// The new stamp is taken after the write. The token is zeroed so the next ReloadHeader fetches the
// stamp again instead of relying on the token.
HRESULT CStreamStorageDataBase::WriteHeader() {
  if (!m_pTableStream) return E_UNEXPECTED;
  m_qwHeaderStamp = 0;
  BYTE raw[HEADER_SIZE];
  EncodeHeader(m_header, raw);
  if (!SeekTo(m_pTableStream.Get(), m_dwHeaderPosition) || !WriteAll(m_pTableStream.Get(), raw, HEADER_SIZE))
    return E_FAIL;
  m_bHeaderModified = FALSE;
  m_headerOnDisk = m_header;
  m_qwHeaderStamp = HeaderStamp();
  m_qwHeaderToken = 0;
  return S_OK;
}

// Only the first hold registers the table with CWriteBack. Later holds find the flag already set
// until a write clears it.
void CStreamStorageDataBase::HoldHeader() {
  if (!m_bHeaderModified) {
    m_bHeaderModified = TRUE;
    CWriteBack::Defer(this);
  }
}

HRESULT CStreamStorageDataBase::WriteBack() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  // A header never counts a record whose bytes did not reach the stream.
  HRESULT hr = WriteUnwritten();
  if (FAILED(hr)) return hr;
  return m_bHeaderModified && m_pTableStream ? WriteHeader() : S_OK;
}

// m_lUnwritten names a record already counted in the header whose bytes are not yet in the record
// stream. Example: unwritten 4 while record 2 is current gives WriteZeroRecord(4). Unwritten 4
// while record 4 is current and modified saves its buffer instead, and SaveRecord clears the mark.
HRESULT CStreamStorageDataBase::WriteUnwritten() {
  if (m_lUnwritten < 0) return S_OK;
  const DWORD record = DWORD(m_lUnwritten);
  if (m_lCurrent == m_lUnwritten && m_bModified) return SaveRecord(record);
  HRESULT hr = WriteZeroRecord(record);
  if (SUCCEEDED(hr)) m_lUnwritten = -1;
  return hr;
}

HRESULT CStreamStorageDataBase::LoadRecord(DWORD relative) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (!m_pRecord || !m_pRecordStream) return E_UNEXPECTED;
  // Asking for the current record returns S_FALSE before the bounds check and keeps any unsaved
  // change in the buffer.
  if (m_lCurrent >= 0 && DWORD(m_lCurrent) == relative) return S_FALSE;
  if (relative >= m_header.dwRecordCount) return E_INVALIDARG;
  // A modified current record is saved first. If the save fails, that record stays current and
  // nothing is loaded.
  if (m_lCurrent >= 0 && m_bModified) {
    HRESULT hr = SaveRecord(DWORD(m_lCurrent));
    if (FAILED(hr)) return hr;
  }
  const DWORD length = m_header.dwRecordLength;
  // The unwritten record has no bytes in the stream yet, so it reads as zeros without touching the
  // stream.
  if (LONG(relative) == m_lUnwritten) {
    std::memset(m_pRecord.get(), 0, length);
    m_lCurrent = LONG(relative);
    m_bModified = FALSE;
    return S_OK;
  }
  if (!ReadRecordBytes(relative)) {
    // A partly read buffer is never current, so it is never saved over a record.
    std::memset(m_pRecord.get(), 0, length);
    m_lCurrent = -1;
    m_bModified = FALSE;
    return E_FAIL;
  }
  m_lCurrent = LONG(relative);
  m_bModified = FALSE;
  return S_OK;
}

// RecordOffset places the record in the record stream. A CBlocksStream is read at that offset
// directly, and a zero record length reads nothing.
bool CStreamStorageDataBase::ReadRecordBytes(DWORD relative) {
  const DWORD length = m_header.dwRecordLength;
  const uint64_t at = RecordOffset(relative);
  if (m_pRecordBlocks) return length == 0 || m_pRecordBlocks->ReadAt(at, m_pRecord.get(), length) == length;
  return SeekTo(m_pRecordStream.Get(), at) && ReadAll(m_pRecordStream.Get(), m_pRecord.get(), length);
}

HRESULT CStreamStorageDataBase::SaveRecord(DWORD relative) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  // Only the current record can be saved, and it is written from the buffer to its own offset.
  if (!HasCurrentRecord() || DWORD(m_lCurrent) != relative || !m_pRecordStream) return E_FAIL;
  if (!SeekTo(m_pRecordStream.Get(), RecordOffset(relative)) ||
      !WriteAll(m_pRecordStream.Get(), m_pRecord.get(), m_header.dwRecordLength))
    return E_FAIL;
  m_bModified = FALSE;
  // Writing the pending record's bytes means it no longer needs the zero write.
  if (LONG(relative) == m_lUnwritten) m_lUnwritten = -1;
  return S_OK;
}

// A variable field's 8-byte slot in the record holds the u32 position and the u32 length of its
// bytes in the variable-data stream.
HRESULT CStreamStorageDataBase::ReadVarData(const DB_FIELD_DESC* field, BYTE** buffer, DWORD* size) {
  if (!field || !size) return E_INVALIDARG;
  if (field->column.wWidth != 0) return E_UNEXPECTED;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (!HasCurrentRecord() || !m_pVarStream) return E_UNEXPECTED;
  const BYTE* slot = m_pRecord.get() + field->dwOffset;
  const DWORD position = GetU32(slot);
  const DWORD length = GetU32(slot + 4);
  if (length == 0) {
    *size = 0;
    return S_OK;
  }
  const BYTE* kept = SpanBytes(position, length);
  // The value's end is checked against the stream length only when the span did not supply the
  // bytes.
  if (!kept && uint64_t(position) + length > m_pVarStream->GetLength()) return E_FAIL;
  const HRESULT ready = PrepareVarBuffer(buffer, size, length);
  if (ready != S_OK) return SUCCEEDED(ready) ? S_OK : ready;  // the length alone, or no memory
  if (kept) {
    std::memcpy(*buffer, kept, length);
  } else if (m_pVarBlocks ? m_pVarBlocks->ReadAt(position, *buffer, length) != length
                          : !SeekTo(m_pVarStream.Get(), position) || !ReadAll(m_pVarStream.Get(), *buffer, length)) {
    return E_FAIL;
  }
  *size = length;
  return S_OK;
}

// Returns the variable-data bytes at position from a span read once and kept while the stream's
// change token stays the same. A token of 0 turns the span off.
const BYTE* CStreamStorageDataBase::SpanBytes(DWORD position, DWORD length) {
  const UINT64 token = m_pVarBlocks ? m_pVarBlocks->GetChangeToken() : 0;
  if (token == 0) return nullptr;
  const uint64_t end = uint64_t(position) + length;
  if (token == m_qwSpanToken && position >= m_qwSpanAt && end <= m_qwSpanAt + m_dwSpanLength)
    return m_span.data() + (position - m_qwSpanAt);
  // The current record's variable fields, when they lie close together; else this one alone.
  uint64_t first = position, last = end, used = 0;
  // Only variable fields whose bit is set in the current record take part.
  for (DWORD i = 0; i < m_header.dwColumnCount; ++i) {
    const DB_FIELD_DESC& field = m_pFields[i];
    if (!DBIsVariableType(field.column.bType) || field.column.wWidth != 0 || !IsBitSet(i)) continue;
    const BYTE* slot = m_pRecord.get() + field.dwOffset;
    const uint64_t at = GetU32(slot), bytes = GetU32(slot + 4);
    if (bytes == 0) continue;
    first = std::min(first, at);
    last = std::max(last, at + bytes);
    used += bytes;
  }
  // The joined range is used only if it fits SPAN_MAX_BYTES and at least half of it is field data.
  // Example: fields at 100 (80 bytes) and 180 (60 bytes) give a range of 140 with 140 used, so
  // both are read. Fields at 100 (50 bytes) and 300 (20 bytes) give a range of 220 with 70 used;
  // since 140 < 220, only the requested field is read.
  if (last - first > SPAN_MAX_BYTES || 2 * used < last - first) {
    first = position;
    last = end;
  }
  if (last - first > SPAN_MAX_BYTES) return nullptr;
  const DWORD bytes = DWORD(last - first);
  // The span is marked invalid before the buffer grows or is read, so bytes from a failed read are
  // never matched later.
  m_qwSpanToken = 0;
  try {
    // The buffer only grows; a smaller span reuses it.
    if (m_span.size() < bytes) m_span.resize(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The token was taken before the read: a change after it shows as another token.
  if (m_pVarBlocks->ReadAt(first, m_span.data(), bytes) != bytes) return nullptr;
  m_qwSpanAt = first;
  m_dwSpanLength = bytes;
  m_qwSpanToken = token;
  return m_span.data() + (position - first);
}

HRESULT CStreamStorageDataBase::GetVarDataPointer(const DB_FIELD_DESC*, const BYTE**, DWORD*) { return E_NOTIMPL; }

// Writes a value for a variable field of the current record and points the field's slot at it. The
// record itself reaches the stream when it is saved.
HRESULT CStreamStorageDataBase::WriteVarData(const DB_FIELD_DESC* field, const void* data, DWORD size) {
  if (!field) return E_INVALIDARG;
  if (field->column.wWidth != 0) return E_UNEXPECTED;
  if (size > 0 && !data) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (!HasCurrentRecord() || !m_pVarStream) return E_UNEXPECTED;
  // The descriptor must be one of this table's own, because its index picks the presence bit.
  if (field < m_pFields.get() || field >= m_pFields.get() + m_header.dwColumnCount) return E_INVALIDARG;
  m_qwSpanToken = 0;
  BYTE* slot = m_pRecord.get() + field->dwOffset;
  DWORD position = GetU32(slot);
  // Example: with a stored length of 10 and a stream 1000 bytes long, a new size of 20 is written
  // at 1000. A new size of 8 overwrites the first 8 of the old 10 bytes at the old position.
  if (GetU32(slot + 4) < size) {
    // A longer value goes to the end; a shorter or equal one is rewritten in place.
    const uint64_t end = m_pVarStream->GetLength();
    // Positions are stored as u32, so the value must end within 0xFFFFFFFF.
    if (end + size > 0xFFFFFFFFu) return E_FAIL;
    position = DWORD(end);
  }
  if (size > 0 && (!SeekTo(m_pVarStream.Get(), position) || !WriteAll(m_pVarStream.Get(), data, size)))
    return E_FAIL;
  PutU32(slot, position);
  PutU32(slot + 4, size);
  // Marks the column present in the record and marks the record as needing a save.
  SetBit(DWORD(field - m_pFields.get()), true);
  m_bModified = TRUE;
  return S_OK;
}

// The mark uses the bit just past the column bits, at index dwColumnCount. The record is made
// current first, and an S_FALSE from an already current record is passed on.
HRESULT CStreamStorageDataBase::MarkCurrent(DWORD record, bool mark) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (record >= m_header.dwRecordCount) return E_INVALIDARG;
  HRESULT hr = LoadRecord(record);
  if (FAILED(hr)) return hr;
  SetBit(m_header.dwColumnCount, mark);
  m_bModified = TRUE;
  return hr;
}

HRESULT CStreamStorageDataBase::MarkRecord(DWORD record) { return MarkCurrent(record, true); }
HRESULT CStreamStorageDataBase::UnmarkRecord(DWORD record) { return MarkCurrent(record, false); }

BOOL CStreamStorageDataBase::IsRecordMarked() {
  platform::AutoLock lock(m_cs);
  return HasCurrentRecord() && IsBitSet(m_header.dwColumnCount) ? TRUE : FALSE;
}

// The file-backed table does not sort.
HRESULT CStreamStorageDataBase::SortRecords(PFN_DB_COMPARE_RECORDS, DWORD, DWORD) { return E_NOTIMPL; }

// The single-copy path needs a caller buffer. When that path does not apply (S_FALSE), the base
// class reads the field.
HRESULT CStreamStorageDataBase::GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) {
  COperationScope operation;
  if (buffer) {
    platform::AutoLock lock(m_cs);
    const HRESULT hr = ReadTextOnce(identifier, buffer, capacity);
    if (hr != S_FALSE) return hr;
  }
  return CDataBase::GetFieldString(identifier, buffer, capacity);
}

// A variable text is looked up once, in the span, and copied once into the caller's
// buffer, which is replaced as the base class would replace it.
HRESULT CStreamStorageDataBase::ReadTextOnce(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) {
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  if (FAILED(LookUpField(identifier, &field, &column)) || !HasCurrentRecord() || !IsBitSet(column) ||
      field->column.bType != DB_TYPE_STRING || field->column.wWidth != 0 || !m_pVarStream)
    return S_FALSE;
  const BYTE* slot = m_pRecord.get() + field->dwOffset;
  const DWORD position = GetU32(slot);
  const DWORD length = GetU32(slot + 4);
  const BYTE* kept = length > 0 ? SpanBytes(position, length) : nullptr;
  if (!kept) return S_FALSE;
  const DWORD room = capacity ? *capacity : 0;
  // Capacity counts WCHARs without the terminator, while length is in bytes. Example: 10 bytes
  // need 5 characters plus a terminating 0, so a missing buffer or a capacity below 6 gets a new
  // buffer of length / 2 + 1 = 6.
  if (!*buffer || uint64_t(room) * 2 < uint64_t(length) + 2) {
    WCHAR* grown = new (std::nothrow) WCHAR[length / 2 + 1];
    if (!grown) return E_OUTOFMEMORY;
    delete[] *buffer;
    *buffer = grown;
  }
  std::memcpy(*buffer, kept, length);
  (*buffer)[length / 2] = 0;
  // The capacity reported back is the text's length in characters, 5 in the example above.
  if (capacity) *capacity = length / 2;
  return S_OK;
}

// One operation scope spans all of the base class's calls for the record.
HRESULT CStreamStorageDataBase::ReadRecord(DWORD record, const DWORD* identifiers, DWORD count,
                                           IDataBaseRecord* target) {
  COperationScope operation;
  return CDataBase::ReadRecord(record, identifiers, count, target);
}

HRESULT CStreamStorageDataBase::WriteRecord(DWORD record, const DWORD* identifiers, DWORD count,
                                            IDataBaseRecord* source, BOOL removeMissing) {
  COperationScope operation;
  return CDataBase::WriteRecord(record, identifiers, count, source, removeMissing);
}

// The header is reloaded first so the fields not reset here carry what is on disk. Both streams
// must end up empty before the header is changed and written at once.
HRESULT CStreamStorageDataBase::RemoveAll() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = ReloadHeader();
  if (FAILED(hr)) return hr;
  m_pRecordStream->SetLength(0);
  if (m_pRecordStream->GetLength() != 0) return E_FAIL;
  m_pVarStream->SetLength(0);
  if (m_pVarStream->GetLength() != 0) return E_FAIL;
  m_lUnwritten = -1;
  // With no records, the data size covers only the header and the descriptors, for example
  // HEADER_SIZE + 3 × FIELD_DESC_SIZE for three columns.
  m_header.dwDataSize = HEADER_SIZE + FIELD_DESC_SIZE * m_header.dwColumnCount;
  m_header.dwRecordCount = 0;
  m_lCurrent = -1;
  m_bModified = FALSE;
  std::memset(m_pRecord.get(), 0, m_header.dwRecordLength);
  return WriteHeader();
}

// The pending record is written before the header, so the header never counts a record that was
// not written. The current record is saved even when an earlier step failed.
HRESULT CStreamStorageDataBase::Flush() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  // Every part is tried; the first that did not reach the stream is the answer.
  HRESULT hr = WriteUnwritten();
  if (SUCCEEDED(hr) && m_bHeaderModified) hr = WriteHeader();
  if (HasCurrentRecord() && m_bModified) {
    const HRESULT saved = SaveRecord(DWORD(m_lCurrent));
    if (SUCCEEDED(hr)) hr = saved;
  }
  return hr;
}

// Builds the descriptors and record length from the columns, creates the record and variable-data
// streams, and writes the prefix and descriptors at offset 0 of the table stream. The header
// starts with zero records.
HRESULT CreateTableStream(IStreamStorage* storage, const DB_COLUMN_DESC* columns, IBasicStream* tableStream,
                          DWORD count, DWORD index) {
  if (!storage || !columns || !tableStream || count == 0) return E_INVALIDARG;
  std::unique_ptr<DB_FIELD_DESC[]> fields;
  DWORD recordLength = 0;
  HRESULT hr = BuildFieldDescriptors(columns, count, &fields, &recordLength);
  if (FAILED(hr)) return hr;
  platform::ComPtr<IBasicStream> records, variable;
  DWORD recordStream = 0, varStream = 0;
  hr = storage->CreateStream(0, records.Put(), &recordStream);
  if (FAILED(hr)) return hr;
  hr = storage->CreateStream(0, variable.Put(), &varStream);
  if (FAILED(hr)) return hr;

  DB_TABLE_HEADER header{};
  std::memcpy(header.tag, kTag, sizeof(header.tag));
  header.dwIndex = index;
  header.dwColumnCount = count;
  header.dwVarDataStream = varStream;
  header.dwRecordLength = recordLength;
  using Db = CStreamStorageDataBase;
  const DWORD bytes = Db::TABLE_PREFIX_SIZE + Db::FIELD_DESC_SIZE * count;
  std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[bytes]);
  if (!raw) return E_OUTOFMEMORY;
  EncodeHeader(header, raw.get());
  PutU32(raw.get() + Db::HEADER_SIZE, recordStream);
  for (DWORD i = 0; i < count; ++i) EncodeField(fields[i], raw.get() + Db::TABLE_PREFIX_SIZE + Db::FIELD_DESC_SIZE * i);
  if (!SeekTo(tableStream, 0) || !WriteAll(tableStream, raw.get(), bytes)) return E_FAIL;
  return S_OK;
}

// Checks its arguments and opens the table; if the open fails, Open closes the table itself.
HRESULT OpenTable(IStreamStorage* storage, CStreamStorageDataBase* table, IBasicStream* tableStream) {
  if (!storage || !table || !tableStream) return E_INVALIDARG;
  return table->Open(storage, tableStream);
}
