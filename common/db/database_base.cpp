/*
 * Implements CDataBase's writes: the typed setters put bytes into the current-record buffer, and
 * WriteRecord copies an exchange record's fields into one stored record. Public calls such as
 * WriteFixed, WriteVar and RemoveField lock m_cs and then pass to a ...Locked body, so
 * SetFieldData and WriteOneField can reuse those bodies under the lock they already hold. A
 * successful write either copies fixed bytes to the field's descriptor offset or hands variable
 * bytes to the subclass's WriteVarData, then sets the field's bitmap bit and m_bModified.
 * WriteRecord loads the target record before each field and saves it once through SaveRecord, only
 * if some field changed.
 */
#include "common/db/database_base.h"

#include <cstring>

namespace {

// Reads the buffer pointer that a variable or fixed-string field value keeps at the start of its
// value area; memcpy avoids a misaligned read from the packed struct.
BYTE* ValueBuffer(const DB_FIELD_VALUE* value) {
  BYTE* buffer = nullptr;
  std::memcpy(&buffer, value->value, sizeof(buffer));
  return buffer;
}

}  // namespace

BOOL CDataBase::IsModified() {
  platform::AutoLock lock(m_cs);
  // A modification counts only while there is a current record, whatever the flag says.
  return HasCurrentRecord() && m_bModified ? TRUE : FALSE;
}

// Fills interface slot 47, which this table does not implement.
HRESULT CDataBase::Reserved2() { return E_NOTIMPL; }

HRESULT CDataBase::FieldForWrite(RECORD_FIELD identifier, BYTE type, const DB_FIELD_DESC** field, DWORD* column) {
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  HRESULT hr = LookUpField(identifier, field, column);
  if (FAILED(hr)) return hr;
  const BYTE actual = (*field)->column.bType;
  // DB_TYPE_COUNT is no real column type here: it accepts any variable type, so SetBinary can
  // write into a string, points or binary column alike.
  if (type == DB_TYPE_COUNT) return DBIsVariableType(actual) ? S_OK : E_FAIL;
  return actual == type ? S_OK : E_FAIL;
}

HRESULT CDataBase::WriteFixed(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return WriteFixedLocked(identifier, type, value, size);
}

HRESULT CDataBase::WriteFixedLocked(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size) {
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  HRESULT hr = FieldForWrite(identifier, type, &field, &column);
  if (FAILED(hr)) return hr;
  // Fixed writes must match the column width exactly; e.g. SetFieldData with 4 bytes on a 2-byte
  // short column fails here.
  if (field->column.wWidth != size) return E_FAIL;
  std::memcpy(m_pRecord.get() + field->dwOffset, value, size);
  SetBit(column, true);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBase::WriteVar(RECORD_FIELD identifier, BYTE type, const void* data, uint64_t size) {
  platform::AutoLock lock(m_cs);
  return WriteVarLocked(identifier, type, data, size);
}

HRESULT CDataBase::WriteVarLocked(RECORD_FIELD identifier, BYTE type, const void* data, uint64_t size) {
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  HRESULT hr = FieldForWrite(identifier, type, &field, &column);
  if (FAILED(hr)) return hr;
  // The size is 64-bit so that SetFieldString's length times 2 cannot wrap; e.g. 0x80000000
  // characters give 0x100000000 bytes, which a DWORD cannot hold, so the write is refused.
  if (size > 0xFFFFFFFFu) return E_INVALIDARG;
  hr = WriteVarData(field, data, static_cast<DWORD>(size));
  if (FAILED(hr)) return hr;
  SetBit(column, true);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBase::SetByte(RECORD_FIELD identifier, BYTE value) { return SetTyped<DB_TYPE_BYTE>(identifier, &value); }
HRESULT CDataBase::SetDWord(RECORD_FIELD identifier, DWORD value) {
  return SetTyped<DB_TYPE_DWORD>(identifier, &value);
}
// The field's two bytes at its offset; the next field starts right after them.
HRESULT CDataBase::SetShort(RECORD_FIELD identifier, SHORT value) {
  return SetTyped<DB_TYPE_SHORT>(identifier, &value);
}

HRESULT CDataBase::SetFieldString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) {
  if (!text) return E_INVALIDARG;
  // Length counts UTF-16 units, not bytes, and needs no terminator; the column must be exactly a
  // string column.
  return WriteVar(identifier, DB_TYPE_STRING, text, uint64_t(length) * sizeof(WCHAR));
}

HRESULT CDataBase::SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) {
  if (!data) return E_INVALIDARG;
  // Raw bytes go into any variable column, since the type check is relaxed to DB_TYPE_COUNT.
  return WriteVar(identifier, DB_TYPE_COUNT, data, size);
}

HRESULT CDataBase::SetFixedData(RECORD_FIELD identifier, const void* data, DWORD size) {
  if (!data) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return SetFixedDataLocked(identifier, data, size);
}

HRESULT CDataBase::SetFixedDataLocked(RECORD_FIELD identifier, const void* data, DWORD size) {
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  const BYTE type = field->column.bType;
  // Only fixed binary and fixed string columns qualify, and a shorter run is allowed: just the
  // first `size` bytes are overwritten and the rest of the field keeps its old bytes, with no zero
  // padding.
  if ((type != DB_TYPE_FIXED_BINARY && type != DB_TYPE_FIXED_STRING) || size > field->column.wWidth) return E_FAIL;
  std::memcpy(m_pRecord.get() + field->dwOffset, data, size);
  SetBit(column, true);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBase::SetFieldData(RECORD_FIELD identifier, const void* data, DWORD size) {
  // An empty buffer is refused here, unlike the narrower setters, which pass a zero length on.
  if (!data || size == 0) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  const BYTE type = field->column.bType;
  // The column's own type picks the path: fixed binary may take a shorter run, variable types take
  // any bytes, and every other type, a fixed string included, must match its width exactly in
  // WriteFixedLocked.
  if (type == DB_TYPE_FIXED_BINARY) return SetFixedDataLocked(identifier, data, size);
  if (DBIsVariableType(type)) return WriteVarLocked(identifier, DB_TYPE_COUNT, data, size);
  return WriteFixedLocked(identifier, type, data, size);
}

HRESULT CDataBase::RemoveField(RECORD_FIELD identifier) {
  platform::AutoLock lock(m_cs);
  return RemoveFieldLocked(identifier);
}

HRESULT CDataBase::RemoveFieldLocked(RECORD_FIELD identifier) {
  if (!HasCurrentRecord()) return E_UNEXPECTED;
  const DB_FIELD_DESC* field = nullptr;
  DWORD column = 0;
  HRESULT hr = LookUpField(identifier, &field, &column);
  if (FAILED(hr)) return hr;
  // Only the bit changes, so the field no longer counts as holding a value; its bytes stay in the
  // record as they were.
  SetBit(column, false);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBase::StoreValue(DWORD column, const DB_FIELD_VALUE* value) {
  // The caller must pass a valid index into m_pFields and have loaded the target record; nothing
  // here checks either.
  const DB_FIELD_DESC& field = m_pFields[column];
  BYTE* target = m_pRecord.get() + field.dwOffset;
  const DWORD width = field.column.wWidth;
  if (DBIsVariableType(field.column.bType)) {
    BYTE* buffer = ValueBuffer(value);
    // A null buffer is passed on with length 0, whatever cbLength says.
    HRESULT hr = WriteVarData(&field, buffer, buffer ? value->cbLength : 0);
    if (FAILED(hr)) return hr;
  } else if (field.column.bType == DB_TYPE_FIXED_STRING) {
    const BYTE* buffer = ValueBuffer(value);
    DWORD length = buffer ? value->cbLength : 0;
    // A fixed string is cut to the column width and the rest is zero padded; e.g. a 6-byte value
    // in a 10-byte column fills 6 bytes and zeroes 4.
    if (length > width) length = width;
    if (length) std::memcpy(target, buffer, length);
    std::memset(target + length, 0, width - length);
  } else {
    // A fixed run wider than the value area cannot come from a field value.
    if (width > sizeof(value->value)) return E_FAIL;
    // Copies exactly the column width from the value area; e.g. a double rectangle fills all 32
    // bytes, while a DWORD takes the first 4.
    std::memcpy(target, value->value, width);
  }
  SetBit(column, true);
  m_bModified = TRUE;
  return S_OK;
}

HRESULT CDataBase::WriteOneField(DWORD relative, RECORD_FIELD identifier, const DB_FIELD_VALUE* value,
                                 BOOL removeMissing, bool* changed) {
  if (value) {
    const DB_COLUMN_DESC& wanted = value->desc;
    DWORD column = 0;
    // Columns match on id and sub-id both, unlike DBFieldMatches, where an identifier up to 0xFFFF
    // matches any sub-id.
    while (column < m_header.dwColumnCount &&
           (m_pColumns[column].wId != wanted.wId || m_pColumns[column].wSubId != wanted.wSubId))
      ++column;
    // A field that the table has no column for is skipped, so a source may carry extra fields.
    if (column >= m_header.dwColumnCount) return S_OK;
    // A matching column of another type is an error and stops the whole WriteRecord.
    if (m_pColumns[column].bType != wanted.bType) return E_FAIL;
    // The target is made current before every store, so that StoreValue writes into its buffer.
    HRESULT hr = LoadRecord(relative);
    if (FAILED(hr)) return hr;
    hr = StoreValue(column, value);
    if (FAILED(hr)) return hr;
    *changed = true;
    return S_OK;
  }
  // Without removeMissing, a field absent from the source leaves the stored value as it was.
  if (!removeMissing) return S_OK;
  // The field is cleared in the record being written, never in another current record.
  HRESULT hr = LoadRecord(relative);
  if (FAILED(hr)) return hr;
  const DB_FIELD_DESC* field = nullptr;
  // A column the table lacks is no error on this path either.
  if (FAILED(LookUpField(identifier, &field, nullptr))) return S_OK;
  hr = RemoveFieldLocked(identifier);
  if (SUCCEEDED(hr)) *changed = true;
  return hr;
}

HRESULT CDataBase::WriteRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* source,
                               BOOL removeMissing) {
  platform::AutoLock lock(m_cs);
  if (record >= m_header.dwRecordCount || !source) return E_INVALIDARG;
  if (count > 0 && !identifiers) return E_INVALIDARG;
  if (!m_pColumns) return E_UNEXPECTED;
  bool changed = false;
  HRESULT hr = S_OK;
  // With no identifier list, every field of the source is visited by position; with a list, only
  // those columns are visited, each looked up in the source by identifier.
  const DWORD total = count > 0 ? count : source->GetFieldCount();
  for (DWORD k = 0; k < total; ++k) {
    DB_FIELD_VALUE* value = nullptr;
    RECORD_FIELD identifier = RECORD_FIELD::Column(0);
    if (count > 0) {
      // When the value is read by position, identifier stays Column(0) and goes unused, because
      // WriteOneField finds the column from value->desc.
      identifier = RECORD_FIELD::Column(identifiers[k]);
      // A listed field that the source lacks becomes a missing value, which removeMissing clears.
      if (FAILED(source->FindField(identifier, &value))) value = nullptr;
    } else if (FAILED(source->GetFieldAt(k, &value))) {
      value = nullptr;
      WORD id = 0;
      if (FAILED(source->GetFieldId(k, &id))) continue;
      identifier = RECORD_FIELD::Column(id);
    }
    hr = WriteOneField(record, identifier, value, removeMissing, &changed);
    // The first failure returns at once without SaveRecord, so fields already stored stay only in
    // the current-record buffer.
    if (FAILED(hr)) return hr;
  }
  // Saved once, after all fields, and only if a field was stored or removed.
  if (changed) return SaveRecord(record);
  return hr;
}
