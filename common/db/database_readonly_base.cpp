/*
 * Implements the read side shared by both table classes: field descriptors installed by SetFields,
 * a current-record buffer, and typed getters over it. Column i has a value in the current record
 * when bit i, counted from the start of m_pRecord, is set. Public reads take m_cs and find the
 * descriptor through LookUpField. They then check that a record is current and that the column's
 * bit is set, and copy from m_pRecord at the field's offset. Variable-length bytes come from the
 * subclass's ReadVarData or GetVarDataPointer, and MoveTo and GetField switch records through
 * LoadRecord. SetFields must run before any read can succeed; ClearFields returns the object to
 * that empty state.
 */
#include "common/db/database_readonly_base.h"

#include <cstring>
#include <new>
#include <type_traits>

namespace {

// Matches only when the identifier equals the column's whole DBFieldIdentifier value or its wId.
// ReadRecord uses this instead of the DBFieldMatches test that LookUpField uses.
bool ColumnMatchesExactly(const DB_COLUMN_DESC& column, DWORD identifier) {
  return DBFieldIdentifier(column) == identifier || column.wId == identifier;
}

// Carries a heap buffer's address inside the field value's byte area. ReadRecord reads it back
// with the same memcpy when it has to free the buffer.
void StorePointer(DB_FIELD_VALUE* value, BYTE* buffer) { std::memcpy(value->value, &buffer, sizeof(buffer)); }

}  // namespace

template <class I>
CDataBaseReadOnlyT<I>::~CDataBaseReadOnlyT() = default;

template <class I>
HRESULT CDataBaseReadOnlyT<I>::QueryInterface(REFIID iid, void** out) {
  // The read-run interface is answered here because the helper below is given only the I-side
  // IIDs. The AddRef comes before the pointer is handed out.
  if (out && iid == IID_IDataBaseReadRun) {
    AddRef();
    *out = static_cast<IDataBaseReadRun*>(this);
    return S_OK;
  }
  // The writable instantiation also answers IID_IDataBase; the read-only one answers
  // IID_IDataBaseReadOnly alone.
  if constexpr (std::is_same_v<I, IDataBase>) {
    return platform::AnswerQueryInterface<I>(this, iid, out, {IID_IDataBaseReadOnly, IID_IDataBase});
  } else {
    return platform::AnswerQueryInterface<I>(this, iid, out, {IID_IDataBaseReadOnly});
  }
}

template <class I>
ULONG CDataBaseReadOnlyT<I>::AddRef() {
  return m_cRef.Increment();
}

template <class I>
ULONG CDataBaseReadOnlyT<I>::Release() {
  ULONG count = m_cRef.Decrement();
  // No member is touched after the delete; the returned count is then 0.
  if (count == 0) delete this;
  return count;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::SetFields(std::unique_ptr<DB_FIELD_DESC[]> fields) {
  platform::AutoLock lock(m_cs);
  const DWORD count = m_header.dwColumnCount;
  // Validation comes before any change, so a rejected set leaves the previous descriptors and
  // record in place.
  if (!ValidateFieldDescriptors(fields.get(), count, m_header.dwRecordLength)) return E_FAIL;
  std::unique_ptr<DB_COLUMN_DESC[]> columns;
  if (count) {
    // The column parts are copied into a plain array that GetFieldDescriptors can hand out. With
    // zero columns m_pColumns stays null, so GetFieldDescriptors and GetFieldIds then report no
    // columns.
    columns.reset(new (std::nothrow) DB_COLUMN_DESC[count]);
    if (!columns) return E_OUTOFMEMORY;
    for (DWORD i = 0; i < count; ++i) columns[i] = fields[i].column;
  }
  // The record buffer is value-initialized, so every presence bit starts clear.
  std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[m_header.dwRecordLength]());
  if (!record) return E_OUTOFMEMORY;
  // Members are replaced only after every allocation has succeeded. The cached identifiers belong
  // to the old columns, so they are dropped and rebuilt on demand by GetFieldIds.
  m_pFields = std::move(fields);
  m_pColumns = std::move(columns);
  m_pFieldIds.reset();
  m_pRecord = std::move(record);
  // HasCurrentRecord stays false until m_lCurrent is set again.
  m_lCurrent = -1;
  m_bModified = FALSE;
  return S_OK;
}

template <class I>
void CDataBaseReadOnlyT<I>::ClearFields() {
  platform::AutoLock lock(m_cs);
  m_pFields.reset();
  m_pColumns.reset();
  m_pFieldIds.reset();
  m_pRecord.reset();
  m_lCurrent = -1;
  m_bModified = FALSE;
}

template <class I>
void CDataBaseReadOnlyT<I>::SetBit(DWORD bit, bool on) {
  // Bit 10, for example, lands in byte 1 with mask 0x04. No lock is taken here.
  BYTE mask = static_cast<BYTE>(1u << (bit % 8));
  if (on)
    m_pRecord[bit / 8] |= mask;
  else
    m_pRecord[bit / 8] &= static_cast<BYTE>(~mask);
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::GetIndex() {
  platform::AutoLock lock(m_cs);
  return m_header.dwIndex;
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::GetReserved1() {
  platform::AutoLock lock(m_cs);
  return m_header.dwReserved1;
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::GetReserved2() {
  platform::AutoLock lock(m_cs);
  return m_header.dwReserved2;
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::GetRecordCount() {
  platform::AutoLock lock(m_cs);
  return m_header.dwRecordCount;
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::GetDataSize() {
  platform::AutoLock lock(m_cs);
  return m_header.dwDataSize;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) {
  // The returned array lives in m_pColumns and stays valid until SetFields or ClearFields replaces
  // it.
  if (!columns || !count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  *columns = m_pColumns ? m_pColumns.get() : nullptr;
  *count = m_pColumns ? m_header.dwColumnCount : 0;
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetFieldIds(const DWORD** identifiers, DWORD* count) {
  if (!identifiers || !count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  *identifiers = nullptr;
  *count = 0;
  const DWORD columns = m_header.dwColumnCount;
  if (!m_pColumns || columns == 0) return S_OK;
  // The cache is built once per descriptor set, and callers get a pointer into it rather than a
  // copy.
  if (!m_pFieldIds) {
    std::unique_ptr<DWORD[]> ids(new (std::nothrow) DWORD[columns]);
    if (!ids) return E_OUTOFMEMORY;
    for (DWORD i = 0; i < columns; ++i) ids[i] = DBFieldIdentifier(m_pColumns[i]);
    m_pFieldIds = std::move(ids);
  }
  *identifiers = m_pFieldIds.get();
  *count = columns;
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetCurrentRecord(DWORD* record) {
  if (!record) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  *record = m_header.dwFirstRecord + (m_lCurrent < 0 ? 0 : DWORD(m_lCurrent));
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::MoveTo(DWORD origin, LONG position) {
  platform::AutoLock lock(m_cs);
  // The arithmetic is done in 64 bits so that LONG positions combined with DWORD counts cannot
  // wrap.
  const int64_t count = m_header.dwRecordCount;
  int64_t target;
  switch (origin) {
    // Takes an absolute record number: with first record 100, position 103 gives relative index 3.
    case DB_MOVE_BEGIN: target = int64_t(position) - int64_t(m_header.dwFirstRecord); break;
    case DB_MOVE_END: target = count + 2 * int64_t(position); break;
    // With no current record (-1), position 1 gives index 0.
    case DB_MOVE_CURRENT: target = int64_t(m_lCurrent) + position; break;
    default: return E_INVALIDARG;
  }
  // Valid relative indexes run from 0 to count - 1; an empty table rejects every move.
  if (target < 0 || target >= count) return E_INVALIDARG;
  // LoadRecord is skipped when the target is already current.
  if (target != m_lCurrent) LoadRecord(static_cast<DWORD>(target));
  return S_OK;
}

template <class I>
BOOL CDataBaseReadOnlyT<I>::IsRecordMarked() {
  // No record is ever reported as marked.
  return FALSE;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::FindField(RECORD_FIELD identifier, const DB_FIELD_DESC** field, DWORD* column) {
  platform::AutoLock lock(m_cs);
  return LookUpField(identifier, field, column);
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::LookUpField(RECORD_FIELD identifier, const DB_FIELD_DESC** field, DWORD* column) {
  if (!field) return E_INVALIDARG;
  if (!m_pFields) return E_FAIL;
  for (DWORD i = 0; i < m_header.dwColumnCount; ++i) {
    // Columns are searched in order, so the first matching descriptor wins.
    if (!DBFieldMatches(m_pFields[i].column, identifier)) continue;
    *field = &m_pFields[i];
    // With a column out-parameter, finding the descriptor is enough. Without one, success also
    // needs a current record with the field's bit set, and *field is still written on that
    // failure.
    if (column) {
      *column = i;
      return S_OK;
    }
    return HasCurrentRecord() && IsBitSet(i) ? S_OK : E_FAIL;
  }
  // Reached when no descriptor matches, including when there are no columns.
  return E_FAIL;
}

template <class I>
BOOL CDataBaseReadOnlyT<I>::HasField(RECORD_FIELD identifier) {
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  // Passing no column makes the result mean "has a value in the current record", not just "is a
  // known field".
  return SUCCEEDED(LookUpField(identifier, &field, nullptr)) ? TRUE : FALSE;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::FieldForRead(RECORD_FIELD identifier, BYTE type, const DB_FIELD_DESC** field) {
  DWORD column = 0;
  HRESULT hr = LookUpField(identifier, field, &column);
  if (FAILED(hr)) return hr;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  if (!IsBitSet(column)) return E_FAIL;
  const BYTE actual = (*field)->column.bType;
  // DB_TYPE_COUNT acts as a wildcard for any variable type; GetBinary and GetBinaryPointer rely on
  // it.
  if (type == DB_TYPE_COUNT) return DBIsVariableType(actual) ? S_OK : E_FAIL;
  return actual == type ? S_OK : E_FAIL;
}

template <class I>
template <class T>
HRESULT CDataBaseReadOnlyT<I>::ReadFixed(RECORD_FIELD identifier, BYTE type, T* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  // The type check in FieldForRead is what ties sizeof(T) to the field's width.
  HRESULT hr = FieldForRead(identifier, type, &field);
  if (FAILED(hr)) return hr;
  static_assert(std::is_trivially_copyable_v<T>);
  // Validated descriptors give every fixed type exactly its width.
  std::memcpy(value, m_pRecord.get() + field->dwOffset, sizeof(T));
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetByte(RECORD_FIELD identifier, BYTE* value) {
  return ReadFixed(identifier, DB_TYPE_BYTE, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetShort(RECORD_FIELD identifier, SHORT* value) {
  return ReadFixed(identifier, DB_TYPE_SHORT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetUShort(RECORD_FIELD identifier, USHORT* value) {
  return ReadFixed(identifier, DB_TYPE_USHORT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetUInt(RECORD_FIELD identifier, UINT* value) {
  return ReadFixed(identifier, DB_TYPE_UINT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetInt64(RECORD_FIELD identifier, INT64* value) {
  return ReadFixed(identifier, DB_TYPE_INT64, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetUInt64(RECORD_FIELD identifier, UINT64* value) {
  return ReadFixed(identifier, DB_TYPE_UINT64, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetLong(RECORD_FIELD identifier, LONG* value) {
  return ReadFixed(identifier, DB_TYPE_LONG, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetDWord(RECORD_FIELD identifier, DWORD* value) {
  return ReadFixed(identifier, DB_TYPE_DWORD, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetInt(RECORD_FIELD identifier, INT* value) {
  return ReadFixed(identifier, DB_TYPE_INT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetDouble(RECORD_FIELD identifier, double* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetRect(RECORD_FIELD identifier, DB_RECT* value) {
  return ReadFixed(identifier, DB_TYPE_RECT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetPoint(RECORD_FIELD identifier, DB_POINT* value) {
  return ReadFixed(identifier, DB_TYPE_POINT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetValue32(RECORD_FIELD identifier, DWORD* value) {
  return ReadFixed(identifier, DB_TYPE_VALUE32, value);
}
// The 8-character text field read as a number: its first four bytes.
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetText8(RECORD_FIELD identifier, DWORD* value) {
  return ReadFixed(identifier, DB_TYPE_TEXT8, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE_POINT, value);
}
template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE_RECT, value);
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) {
  platform::AutoLock lock(m_cs);
  DWORD column = 0;
  const DB_FIELD_DESC* field = nullptr;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  // The size pointer is checked only after lookup, so an unknown field gives E_FAIL even when size
  // is null.
  if (!size) return E_INVALIDARG;
  if (!IsBitSet(column)) return E_FAIL;
  // Variable fields are left entirely to the subclass's copy-out rules.
  if (DBIsVariableType(field->column.bType)) return ReadVarData(field, buffer, size);
  const DWORD width = field->column.wWidth;
  const BYTE* source = m_pRecord.get() + field->dwOffset;
  // For fixed fields there are three modes: a null buffer asks only for the width, and *size 0
  // asks for a new array. Any other size means a copy into the caller's buffer.
  if (!buffer) {
    *size = width;
    return S_OK;
  }
  if (*size == 0) {
    // At least one byte is allocated so that a zero-width field still yields a real pointer. The
    // caller frees it with delete[].
    BYTE* copy = new (std::nothrow) BYTE[width ? width : 1];
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, source, width);
    *buffer = copy;
    *size = width;
    return S_OK;
  }
  if (!*buffer) return E_INVALIDARG;
  // A short buffer gets a truncated copy with *size left unchanged. For example, width 8 with
  // *size 4 copies 4 bytes and still returns S_OK.
  if (*size < width) {
    std::memcpy(*buffer, source, *size);
    return S_OK;
  }
  std::memcpy(*buffer, source, width);
  *size = width;
  return S_OK;
}

template <class I>
DWORD CDataBaseReadOnlyT<I>::FixedTextLength(const DB_FIELD_DESC* field) const {
  const BYTE* text = m_pRecord.get() + field->dwOffset;
  // Works in UTF-16 units and drops trailing zero units. An 8-byte field holding "AB" followed by
  // four zero bytes starts at 4 characters and trims to 2; an odd last byte is ignored.
  DWORD length = field->column.wWidth / 2;
  while (length > 0 && text[2 * length - 2] == 0 && text[2 * length - 1] == 0) --length;
  return length;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) {
  // Capacity alone is enough for a length query.
  if (!buffer && !capacity) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  if (!IsBitSet(column)) return E_FAIL;
  const BYTE type = field->column.bType;
  if (type != DB_TYPE_STRING && type != DB_TYPE_FIXED_STRING) return E_FAIL;
  // The capacity is counted in WCHARs on input and returns the length without the terminator.
  const DWORD room = capacity ? *capacity : 0;
  DWORD length = 0;
  if (type == DB_TYPE_STRING) {
    DWORD bytes = 0;
    // This first call passes no buffer, so it only yields the byte length.
    hr = ReadVarData(field, nullptr, &bytes);
    if (FAILED(hr)) return hr;
    if (buffer && bytes > 0) {
      // There must be room for the bytes plus a 2-byte terminator; for 10 bytes that is at least 6
      // WCHARs. The old buffer is released with delete[], so it must have come from new[].
      if (!*buffer || uint64_t(room) * 2 < uint64_t(bytes) + 2) {
        WCHAR* grown = new (std::nothrow) WCHAR[bytes / 2 + 1];
        if (!grown) return E_OUTOFMEMORY;
        delete[] *buffer;
        *buffer = grown;
      }
      BYTE* target = reinterpret_cast<BYTE*>(*buffer);
      // Passing the full length as *size tells ReadVarData the buffer is big enough, so it fills
      // the buffer in place.
      DWORD read = bytes;
      hr = ReadVarData(field, &target, &read);
      if (FAILED(hr)) return hr;
      (*buffer)[bytes / 2] = 0;
    }
    // The length is set even when no buffer is given, which serves the length-only query.
    length = bytes / 2;
  } else {
    // A field of fewer than 2 bytes cannot hold one character.
    if (field->column.wWidth < 2) return E_FAIL;
    length = FixedTextLength(field);
    if (buffer && length > 0) {
      if (!*buffer || room < length + 1) {
        WCHAR* grown = new (std::nothrow) WCHAR[length + 1];
        if (!grown) return E_OUTOFMEMORY;
        delete[] *buffer;
        *buffer = grown;
      }
      std::memcpy(*buffer, m_pRecord.get() + field->dwOffset, length * sizeof(WCHAR));
      (*buffer)[length] = 0;
    }
  }
  if (capacity) *capacity = length;
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetFieldText(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) {
  if (!text || !length) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  if (!IsBitSet(column)) return E_FAIL;
  // Nothing is copied: string data points into the subclass's storage and stays valid only until
  // the record or table changes. Fixed text points into m_pRecord and need not be terminated.
  if (field->column.bType == DB_TYPE_STRING) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    hr = GetVarDataPointer(field, &data, &size);
    if (FAILED(hr)) return hr;
    *text = reinterpret_cast<const WCHAR*>(data);
    *length = size / 2;
    return hr;
  }
  if (field->column.bType != DB_TYPE_FIXED_STRING) return E_FAIL;
  *text = reinterpret_cast<const WCHAR*>(m_pRecord.get() + field->dwOffset);
  *length = FixedTextLength(field);
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::ReadVarUnits(RECORD_FIELD identifier, BYTE type, BYTE** buffer, DWORD* count,
                                            DWORD unit) {
  if (!count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  HRESULT hr = FieldForRead(identifier, type, &field);
  if (FAILED(hr)) return hr;
  // Units are turned into bytes, clamped so that large counts cannot wrap. With an 8-byte unit, a
  // count of 3 asks for 24 bytes.
  uint64_t bytes = uint64_t(*count) * unit;
  DWORD size = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(bytes);
  hr = ReadVarData(field, buffer, &size);
  if (FAILED(hr)) return hr;
  *count = size / unit;
  return hr;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetPoints(RECORD_FIELD identifier, DB_POINT** points, DWORD* count) {
  return ReadVarUnits(identifier, DB_TYPE_POINTS, reinterpret_cast<BYTE**>(points), count, sizeof(DB_POINT));
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetBinary(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) {
  return ReadVarUnits(identifier, DB_TYPE_COUNT, buffer, size, 1);
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetDoublePoints(RECORD_FIELD identifier, DB_DOUBLE_POINT** points, DWORD* count) {
  return ReadVarUnits(identifier, DB_TYPE_DOUBLE_POINTS, reinterpret_cast<BYTE**>(points), count,
                      sizeof(DB_DOUBLE_POINT));
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetBinaryPointer(RECORD_FIELD identifier, const BYTE** data, DWORD* size) {
  if (!data || !size) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  HRESULT hr = FieldForRead(identifier, DB_TYPE_COUNT, &field);
  if (FAILED(hr)) return hr;
  // Accepts any variable type and returns the subclass's pointer without copying.
  return GetVarDataPointer(field, data, size);
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::GetField(DWORD relative, DWORD column, DB_FIELD_VALUE* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  // `relative` counts from the header's first record, not from record 0.
  if (!m_pFields || column >= m_header.dwColumnCount) return E_INVALIDARG;
  if (!HasCurrentRecord() || DWORD(m_lCurrent) != relative) {
    HRESULT hr = LoadRecord(relative);
    if (FAILED(hr)) return hr;
  }
  // The current-record state is checked again because the load may leave no record current.
  if (!HasCurrentRecord() || !IsBitSet(column)) return E_FAIL;
  const DB_FIELD_DESC& field = m_pFields[column];
  const BYTE* source = m_pRecord.get() + field.dwOffset;
  // Zeroing keeps the unused part of the value area at 0.
  std::memset(value, 0, sizeof(*value));
  value->desc = field.column;
  const DWORD width = field.column.wWidth;
  // The whole width is copied into a buffer that the value owns. cbLength counts only the trimmed
  // characters, so an 8-byte field holding 2 characters gives 4.
  if (field.column.bType == DB_TYPE_FIXED_STRING) {
    BYTE* copy = new (std::nothrow) BYTE[width ? width : 1];
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, source, width);
    StorePointer(value, copy);
    value->cbLength = FixedTextLength(&field) * sizeof(WCHAR);
    return S_OK;
  }
  if (DBIsVariableType(field.column.bType)) {
    // Variable fields must have a zero width in their descriptor.
    if (width != 0) return E_UNEXPECTED;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    // A failed read still returns S_OK, with the value left zeroed and no buffer attached.
    if (FAILED(ReadVarData(&field, &buffer, &size))) {
      delete[] buffer;
      return S_OK;
    }
    StorePointer(value, buffer);
    value->cbLength = size;
    return S_OK;
  }
  // A fixed run wider than the value area cannot travel in a field value.
  if (width > sizeof(value->value)) return E_FAIL;
  // Fixed fields travel inline in the value area.
  std::memcpy(value->value, source, width);
  value->cbLength = width;
  return S_OK;
}

template <class I>
HRESULT CDataBaseReadOnlyT<I>::ReadRecord(DWORD record, const DWORD* identifiers, DWORD count,
                                          IDataBaseRecord* target) {
  if (!identifiers || !target) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DWORD first = m_header.dwFirstRecord;
  // The check runs in 64 bits so that first + count cannot wrap. With first 100 and count 10,
  // records 100 through 109 pass.
  if (record < first || uint64_t(record) >= uint64_t(first) + m_header.dwRecordCount) return E_UNEXPECTED;
  HRESULT hr = target->SetRecordNumber(record);
  if (FAILED(hr)) return hr;
  hr = S_OK;
  // Without columns only the record number is set.
  if (!m_pColumns) return hr;
  for (DWORD k = 0; k < count; ++k) {
    DWORD column = 0;
    while (column < m_header.dwColumnCount && !ColumnMatchesExactly(m_pColumns[column], identifiers[k])) ++column;
    if (column >= m_header.dwColumnCount) continue;
    DB_FIELD_VALUE value;
    if (FAILED(GetField(record - first, column, &value))) continue;
    hr = target->AddField(&value);
    if (FAILED(hr)) {
      // The record did not take the buffer over.
      if (DBIsVariableType(value.desc.bType) || value.desc.bType == DB_TYPE_FIXED_STRING) {
        BYTE* buffer = nullptr;
        std::memcpy(&buffer, value.value, sizeof(buffer));
        delete[] buffer;
      }
      // Fields added before the failure stay in the target.
      return hr;
    }
  }
  return hr;
}

// These explicit instantiations provide the definitions that the header's extern template
// declarations refer to.
template class CDataBaseReadOnlyT<IDataBaseReadOnly>;
template class CDataBaseReadOnlyT<IDataBase>;
