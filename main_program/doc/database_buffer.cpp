/*
 * Keeps a table in memory: fixed-width rows in one growable array, and variable-length field bytes
 * in a separate heap that only grows, each variable field's row slot holding its heap position and
 * length. One row at a time is copied into m_pRecord as the current record (m_lCurrent, -1 for
 * none). Edits go to that copy, set m_bModified, and are written back by SaveCurrent before
 * another row loads, rows move, or on Flush. m_header.dwDataSize keeps a running size figure.
 * Methods take m_cs, except GetVarDataPointer, which requires the caller to hold it.
 */
#include "main_program/doc/database_buffer.h"

#include <cstring>
#include <new>

#include "main_program/doc/quick_sort.h"

namespace {

// A variable field's slot in a row: {heap position, byte length}.
void ReadSlot(const BYTE* slot, DWORD* position, DWORD* length) {
  std::memcpy(position, slot, 4);
  std::memcpy(length, slot + 4, 4);
}

void WriteSlot(BYTE* slot, DWORD position, DWORD length) {
  std::memcpy(slot, &position, 4);
  std::memcpy(slot + 4, &length, 4);
}

}  // namespace

// Descriptors are built first, so a failed build leaves the previous table intact; after that,
// rows and heap are dropped.
HRESULT CDataBaseBuffer::InitColumns(DWORD count, const DB_COLUMN_DESC* columns) {
  if (!columns || count == 0) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  std::unique_ptr<DB_FIELD_DESC[]> fields;
  DWORD recordLength = 0;
  HRESULT hr = BuildFieldDescriptors(columns, count, &fields, &recordLength);
  if (FAILED(hr)) return hr;
  m_pRows.reset();
  m_cRowCapacity = 0;
  m_pHeap.reset();
  m_cbHeapUsed = m_cbHeapCapacity = 0;
  ClearFields();
  m_header = DB_TABLE_HEADER{};
  m_header.dwColumnCount = count;
  m_header.dwRecordLength = recordLength;
  hr = SetFields(std::move(fields));
  if (FAILED(hr)) return hr;
  m_header.dwDataSize = count * DESC_SIZE + EMPTY_SIZE;
  return S_OK;
}

// Variable fields have width 0 and count only through their row slot; append and delete adjust
// dwDataSize by this figure.
DWORD CDataBaseBuffer::RecordSizeFigure() const {
  DWORD fixed = 0;
  for (DWORD i = 0; i < m_header.dwColumnCount; ++i) fixed += m_pFields[i].column.wWidth;
  return m_header.dwRecordLength + fixed;
}

// Counts are reset but the row and heap arrays keep their capacity for reuse.
HRESULT CDataBaseBuffer::RemoveAll() {
  platform::AutoLock lock(m_cs);
  if (!m_pRecord) return E_UNEXPECTED;
  m_header.dwRecordCount = 0;
  m_cbHeapUsed = 0;
  m_lCurrent = -1;
  m_bModified = FALSE;
  std::memset(m_pRecord.get(), 0, m_header.dwRecordLength);
  m_header.dwDataSize = m_header.dwColumnCount * DESC_SIZE + EMPTY_SIZE;
  return S_OK;
}

HRESULT CDataBaseBuffer::SaveCurrent() {
  if (HasCurrentRecord() && m_bModified) return SaveRecord(DWORD(m_lCurrent));
  return S_OK;
}

HRESULT CDataBaseBuffer::LoadRecord(DWORD relative) {
  platform::AutoLock lock(m_cs);
  if (m_header.dwRecordCount == 0) return E_FAIL;
  if (relative >= m_header.dwRecordCount) return E_INVALIDARG;
  if (!m_pRows || !m_pRecord) return E_UNEXPECTED;
  // S_FALSE when already current: pending edits stay in m_pRecord, unsaved.
  if (m_lCurrent >= 0 && DWORD(m_lCurrent) == relative) return S_FALSE;
  // The previous current record is written back first; if that fails, nothing is loaded.
  HRESULT hr = SaveCurrent();
  if (FAILED(hr)) return hr;
  std::memcpy(m_pRecord.get(), Row(relative), m_header.dwRecordLength);
  m_lCurrent = LONG(relative);
  m_bModified = FALSE;
  return S_OK;
}

HRESULT CDataBaseBuffer::SaveRecord(DWORD relative) {
  platform::AutoLock lock(m_cs);
  if (!HasCurrentRecord() || DWORD(m_lCurrent) != relative || relative >= m_header.dwRecordCount) return E_FAIL;
  std::memcpy(Row(relative), m_pRecord.get(), m_header.dwRecordLength);
  m_bModified = FALSE;
  return S_OK;
}

HRESULT CDataBaseBuffer::ReadVarData(const DB_FIELD_DESC* field, BYTE** buffer, DWORD* size) {
  if (!field || !size) return E_INVALIDARG;
  if (field->column.wWidth != 0) return E_UNEXPECTED;
  platform::AutoLock lock(m_cs);
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  DWORD position = 0, length = 0;
  ReadSlot(m_pRecord.get() + field->dwOffset, &position, &length);
  if (length == 0) {
    *size = 0;
    return S_OK;
  }
  // Summed in 64 bits, so two DWORDs cannot wrap past the used size.
  if (uint64_t(position) + length > m_cbHeapUsed) return E_FAIL;
  const HRESULT ready = PrepareVarBuffer(buffer, size, length);
  if (ready != S_OK) return SUCCEEDED(ready) ? S_OK : ready;  // the length alone, or no memory
  std::memcpy(*buffer, m_pHeap.get() + position, length);
  *size = length;
  return S_OK;
}

// The pointer aims into m_pHeap and is valid only while m_cs is held and until a WriteVarData
// grows the heap, which replaces the array.
HRESULT CDataBaseBuffer::GetVarDataPointer(const DB_FIELD_DESC* field, const BYTE** data, DWORD* size) {
  if (!field || !data || !size) return E_INVALIDARG;
  if (field->column.wWidth != 0) return E_UNEXPECTED;
  m_cs.AssertHeld();
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  DWORD position = 0, length = 0;
  ReadSlot(m_pRecord.get() + field->dwOffset, &position, &length);
  if (uint64_t(position) + length > m_cbHeapUsed) return E_FAIL;
  *data = length ? m_pHeap.get() + position : nullptr;
  *size = length;
  return S_OK;
}

HRESULT CDataBaseBuffer::WriteVarData(const DB_FIELD_DESC* field, const void* data, DWORD size) {
  if (!field) return E_INVALIDARG;
  if (field->column.wWidth != 0) return E_UNEXPECTED;
  if (size > 0 && !data) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  if (field < m_pFields.get() || field >= m_pFields.get() + m_header.dwColumnCount) return E_INVALIDARG;
  BYTE* slot = m_pRecord.get() + field->dwOffset;
  DWORD position = 0, old = 0;
  ReadSlot(slot, &position, &old);
  // A value no longer than the old one is rewritten at its old position; a longer one goes at the
  // end of the heap, and the old bytes stay unused until RemoveAll.
  if (size > old) {
    const uint64_t needed = uint64_t(m_cbHeapUsed) + size;
    if (needed > m_cbHeapCapacity) {
      // Grows by half, then doubles until it fits: capacity 1000 with 900 used, writing 800, needs
      // 1700, so 1500 becomes 3000.
      uint64_t capacity = m_cbHeapCapacity ? uint64_t(m_cbHeapCapacity) * 3 / 2 : uint64_t(FIRST_HEAP_CAPACITY);
      while (capacity < needed) capacity *= 2;
      if (capacity > 0xFFFFFFFFu) return E_OUTOFMEMORY;
      std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
      if (!grown) return E_OUTOFMEMORY;
      if (m_cbHeapUsed) std::memcpy(grown.get(), m_pHeap.get(), m_cbHeapUsed);
      m_pHeap = std::move(grown);
      m_cbHeapCapacity = DWORD(capacity);
    }
    position = m_cbHeapUsed;
    m_cbHeapUsed += size;
  }
  if (size) std::memcpy(m_pHeap.get() + position, data, size);
  WriteSlot(slot, position, size);
  // DWORD arithmetic wraps, so a shorter value correctly lowers the figure.
  m_header.dwDataSize += size - old;
  SetBit(DWORD(field - m_pFields.get()), true);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBaseBuffer::AppendRecord(DWORD* record) {
  platform::AutoLock lock(m_cs);
  if (!m_pRecord) return E_UNEXPECTED;
  HRESULT hr = SaveCurrent();
  if (FAILED(hr)) return hr;
  const DWORD count = m_header.dwRecordCount;
  const size_t width = m_header.dwRecordLength;
  // Row array grows by half (100 rows become 150), the new array zero-filled; pending edits were
  // saved before the rows may move.
  if (count == m_cRowCapacity) {
    const uint64_t capacity = m_cRowCapacity ? uint64_t(m_cRowCapacity) * 3 / 2 : uint64_t(FIRST_ROW_CAPACITY);
    if (capacity > 0xFFFFFFFFu || capacity * width > (uint64_t(1) << 40)) return E_OUTOFMEMORY;
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity * width]());
    if (!grown) return E_OUTOFMEMORY;
    if (count) std::memcpy(grown.get(), m_pRows.get(), count * width);
    m_pRows = std::move(grown);
    m_cRowCapacity = DWORD(capacity);
  }
  std::memset(Row(count), 0, width);
  m_header.dwRecordCount = count + 1;
  m_header.dwDataSize += RecordSizeFigure();
  if (record) *record = count;
  // With no current record, row 0 becomes current; only E_FAIL from that load is reported.
  if (m_lCurrent < 0) return LoadRecord(0) == E_FAIL ? E_FAIL : S_OK;
  return S_OK;
}

// Appends to make room, drops the current record, then shifts rows down. Inserting at 1 of 3 rows
// moves rows 1 and 2 to 2 and 3 and zeroes row 1; inserting at the count moves nothing.
HRESULT CDataBaseBuffer::InsertRecord(DWORD record, IDataBaseRecord* source) {
  if (!source) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (record > m_header.dwRecordCount) return E_INVALIDARG;
  DWORD added = 0;
  HRESULT hr = AppendRecord(&added);
  if (FAILED(hr)) return hr;
  hr = SaveCurrent();
  if (FAILED(hr)) return hr;
  m_lCurrent = -1;
  m_bModified = FALSE;
  const size_t width = m_header.dwRecordLength;
  if (record < added) {
    std::memmove(Row(record + 1), Row(record), (added - record) * width);
    std::memset(Row(record), 0, width);
  }
  return WriteRecord(record, nullptr, 0, source, FALSE);
}

int CDataBaseBuffer::CompareRows(void* context, const void* a, const void* b) {
  auto* self = static_cast<CDataBaseBuffer*>(context);
  const size_t width = self->m_header.dwRecordLength;
  const BYTE* rows = self->m_pRows.get();
  // The sort passes row addresses; the callback takes row indexes, so they are converted back.
  const DWORD first = DWORD((static_cast<const BYTE*>(a) - rows) / width);
  const DWORD second = DWORD((static_cast<const BYTE*>(b) - rows) / width);
  // Rows move under the callback's reads: no copy of a row may stay current.
  self->m_lCurrent = -1;
  return self->m_pfnCompare(self, first, second);
}

HRESULT CDataBaseBuffer::SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) {
  if (!compare) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (uint64_t(first) + count > m_header.dwRecordCount) return E_INVALIDARG;
  HRESULT hr = SaveCurrent();
  if (FAILED(hr)) return hr;
  // Restored by index after sorting, so the current record becomes whatever row now sits at that
  // position.
  const LONG current = m_lCurrent;
  m_pfnCompare = compare;
  m_lCurrent = -1;
  if (count > 1) QuickSortWithContext(Row(first), count, m_header.dwRecordLength, this, CompareRows);
  m_pfnCompare = nullptr;
  m_lCurrent = -1;
  m_bModified = FALSE;
  if (current >= 0) LoadRecord(DWORD(current));
  return S_OK;
}

HRESULT CDataBaseBuffer::DeleteRecord(DWORD record) {
  platform::AutoLock lock(m_cs);
  const DWORD count = m_header.dwRecordCount;
  if (record >= count) return E_INVALIDARG;
  // The current record's edits are not saved when it is the one deleted.
  if (m_lCurrent != LONG(record)) {
    HRESULT hr = SaveCurrent();
    if (FAILED(hr)) return hr;
  }
  const size_t width = m_header.dwRecordLength;
  // Later rows shift down one, and a current index above the deleted row follows them; the row's
  // heap bytes stay.
  std::memmove(Row(record), Row(record + 1), (count - record - 1) * width);
  m_header.dwRecordCount = count - 1;
  m_header.dwDataSize -= RecordSizeFigure();
  if (m_lCurrent == LONG(record)) {
    m_lCurrent = -1;
    m_bModified = FALSE;
    std::memset(m_pRecord.get(), 0, width);
  } else if (m_lCurrent > LONG(record)) {
    --m_lCurrent;
  }
  return S_OK;
}

// Marking deletes the row at once.
HRESULT CDataBaseBuffer::MarkRecord(DWORD record) { return DeleteRecord(record); }

HRESULT CDataBaseBuffer::UnmarkRecord(DWORD) { return E_NOTIMPL; }

HRESULT CDataBaseBuffer::Flush() {
  platform::AutoLock lock(m_cs);
  // SaveCurrent's result is not passed on; Flush always returns S_OK.
  SaveCurrent();
  return S_OK;
}
