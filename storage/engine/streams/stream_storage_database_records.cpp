// CStreamStorageDataBase's record moves: appending, inserting and deleting records, which
// shift the records after them in the record stream (the layout is drawn in
// stream_storage_database.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "storage/engine/base/operation_scope.h"
#include "storage/engine/base/stream_io.h"
#include "storage/engine/streams/stream_storage_database.h"

using stream_io::ReadAll;
using stream_io::SeekTo;
using stream_io::WriteAll;

// Fills slot `relative` with one record length of zero bytes. The trailing `()` value-initializes
// the buffer, so the zeros come from the allocation itself. Appends that are not held back use
// this, and so does the slot an insert opens.
HRESULT CStreamStorageDataBase::WriteZeroRecord(DWORD relative) {
  const DWORD length = m_header.dwRecordLength;
  std::unique_ptr<BYTE[]> zero(new (std::nothrow) BYTE[length]());
  if (!zero) return E_OUTOFMEMORY;
  if (!SeekTo(m_pRecordStream.Get(), RecordOffset(relative)) || !WriteAll(m_pRecordStream.Get(), zero.get(), length))
    return E_FAIL;
  return S_OK;
}

// The new record is added at the end in one of two ways. When the record stream lies in file
// blocks and a write-back is holding, the stream is only extended and the bytes are deferred
// through m_lUnwritten. Otherwise zeros are written now. Unlike InsertRecord, the size word
// (dwDataSize) is left unchanged here.
HRESULT CStreamStorageDataBase::AppendRecord(DWORD* record) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = ReloadHeader();
  if (FAILED(hr)) return hr;
  const DWORD number = m_header.dwRecordCount;
  // A count of 0xFFFFFFFF would wrap to 0 on the increment below.
  if (number == 0xFFFFFFFFu) return E_FAIL;
  // m_lUnwritten tracks a single record, so an earlier held-back append must be written before
  // this one can be deferred.
  hr = WriteUnwritten();
  if (FAILED(hr)) return hr;
  if (m_pRecordBlocks && CWriteBack::Holding()) {
    // Room now, in the order the file's blocks are handed out; the bytes once, later.
    if (!m_pRecordBlocks->Extend(RecordOffset(number) + m_header.dwRecordLength)) return E_FAIL;
    m_lUnwritten = LONG(number);
    CWriteBack::Defer(this);
  } else {
    hr = WriteZeroRecord(number);
    if (FAILED(hr)) return hr;
  }
  m_header.dwRecordCount = number + 1;
  HoldHeader();
  // The caller gets an absolute number, not a position. For example, with first record 0 and count
  // 5 before the append, *record is 5.
  if (record) *record = m_header.dwFirstRecord + number;
  // On a table that had no current record, the new record becomes current.
  if (m_lCurrent < 0) {
    hr = LoadRecord(0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Copies from the top down in MOVE_CHUNK pieces, so overlapping source and destination never
// overwrite bytes not yet read. Example: length 100, count 3, from 1 gives begin 100 and end 300.
// The stream grows to 400, then [100,300) is read and written at [200,400).
HRESULT CStreamStorageDataBase::ShiftRecordsUp(DWORD from) {
  const uint64_t length = m_header.dwRecordLength;
  const uint64_t begin = from * length;
  const uint64_t end = m_header.dwRecordCount * length;
  IBasicStream* stream = m_pRecordStream.Get();
  std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[MOVE_CHUNK]());
  if (!chunk) return E_OUTOFMEMORY;
  // Grow the stream with zero bytes to the new end first, so that every seek below lands.
  uint64_t size = stream->GetLength();
  // The padding is written before any read, while the chunk still holds the zeros it was allocated
  // with.
  if (size < end + length) {
    if (!SeekTo(stream, size)) return E_FAIL;
    while (size < end + length) {
      const DWORD part = DWORD(std::min<uint64_t>(MOVE_CHUNK, end + length - size));
      if (!WriteAll(stream, chunk.get(), part)) return E_FAIL;
      size += part;
    }
  }
  for (uint64_t top = end; top > begin;) {
    const DWORD part = DWORD(std::min<uint64_t>(MOVE_CHUNK, top - begin));
    const uint64_t source = top - part;
    if (!SeekTo(stream, source) || !ReadAll(stream, chunk.get(), part)) return E_FAIL;
    if (!SeekTo(stream, source + length) || !WriteAll(stream, chunk.get(), part)) return E_FAIL;
    top = source;
  }
  return S_OK;
}

// Moves records after `from` down by one length, copying from the bottom up. Example: length 100,
// count 3, from 0 copies [100,300) to [0,200). The last record's old bytes stay past the new end,
// where they no longer count as records. When `from` is the last record, nothing moves.
HRESULT CStreamStorageDataBase::ShiftRecordsDown(DWORD from) {
  const uint64_t length = m_header.dwRecordLength;
  const uint64_t end = m_header.dwRecordCount * length;
  IBasicStream* stream = m_pRecordStream.Get();
  // This chunk is not zeroed because every byte is read before it is written.
  std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[MOVE_CHUNK]);
  if (!chunk) return E_OUTOFMEMORY;
  for (uint64_t source = (uint64_t(from) + 1) * length; source < end;) {
    const DWORD part = DWORD(std::min<uint64_t>(MOVE_CHUNK, end - source));
    if (!SeekTo(stream, source) || !ReadAll(stream, chunk.get(), part)) return E_FAIL;
    if (!SeekTo(stream, source - length) || !WriteAll(stream, chunk.get(), part)) return E_FAIL;
    source += part;
  }
  return S_OK;
}

HRESULT CStreamStorageDataBase::InsertRecord(DWORD record, IDataBaseRecord* source) {
  if (!source) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = ReloadHeader();
  if (FAILED(hr)) return hr;
  const DWORD first = m_header.dwFirstRecord;
  const DWORD count = m_header.dwRecordCount;
  // `record - first` may equal count, which inserts at the end. Any number below `first` is
  // rejected before the subtraction can wrap.
  if (record < first || record - first > count || count == 0xFFFFFFFFu) return E_INVALIDARG;
  const DWORD place = record - first;
  hr = WriteUnwritten();
  if (FAILED(hr)) return hr;
  // The current record is saved under its old position before the shift renumbers the slots.
  // Afterwards nothing is current.
  if (m_lCurrent >= 0) {
    hr = SaveRecord(DWORD(m_lCurrent));
    if (FAILED(hr)) return hr;
  }
  m_lCurrent = -1;
  m_bModified = FALSE;
  if (place < count) {
    hr = ShiftRecordsUp(place);
    if (FAILED(hr)) return hr;
  }
  hr = WriteZeroRecord(place);
  if (FAILED(hr)) return hr;
  // Only the in-memory header is restored on failure; the shifted records stay as they are.
  const DB_TABLE_HEADER before = m_header;
  m_header.dwDataSize += m_header.dwRecordLength;
  m_header.dwRecordCount = count + 1;
  hr = WriteHeader();
  if (FAILED(hr)) {
    m_header = before;
    return hr;
  }
  // The buffer is zeroed to match the zero record just written, so WriteRecord fills the source's
  // fields into a blank record.
  std::memset(m_pRecord.get(), 0, m_header.dwRecordLength);
  m_lCurrent = LONG(place);
  return WriteRecord(place, nullptr, 0, source, FALSE);
}

// Unlike InsertRecord, the current record is not saved before the shift. A current record above
// `place` follows its data down: for example, current 5 with place 2 becomes current 4.
HRESULT CStreamStorageDataBase::DeleteRecord(DWORD record) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = ReloadHeader();
  if (FAILED(hr)) return hr;
  const DWORD first = m_header.dwFirstRecord;
  if (record < first || record - first >= m_header.dwRecordCount) return E_INVALIDARG;
  const DWORD place = record - first;
  hr = WriteUnwritten();
  if (FAILED(hr)) return hr;
  hr = ShiftRecordsDown(place);
  if (FAILED(hr)) return hr;
  m_header.dwDataSize -= m_header.dwRecordLength;
  m_header.dwRecordCount -= 1;
  if (m_lCurrent == LONG(place)) {
    // The deleted record's unsaved changes go with it.
    m_lCurrent = -1;
    m_bModified = FALSE;
    std::memset(m_pRecord.get(), 0, m_header.dwRecordLength);
  } else if (m_lCurrent > LONG(place)) {
    --m_lCurrent;
  }
  return WriteHeader();
}
