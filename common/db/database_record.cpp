/*
 * Implements a reference-counted in-memory record that keeps its field values in a growable array
 * and finds each value by id and sub-id. Fixed-width values sit in each field's value area.
 * Width-0 and fixed-string fields instead store, in that area, a pointer to a new[] buffer, which
 * the record frees when the value is replaced or removed, or when the record is destroyed. Getters
 * find a field, check its type, then either copy the fixed value out or return a pointer into the
 * record's own storage. The setters template reaches WriteFixed and WriteArray, which add a
 * missing field through FieldForSet and set the modified flag.
 */
#include "common/db/database_record.h"

#include <cstring>
#include <new>

#include "common/db/database_layout.h"

namespace {

// Slots added each time the field array grows: capacity goes 0, 10, 20, and so on.
enum : DWORD { kGrowth = 10 };

}  // namespace

// RemoveAll frees each field's buffer; the array itself goes with m_pFields.
CDataBaseRecord::~CDataBaseRecord() { RemoveAll(); }

HRESULT CDataBaseRecord::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IDataBaseRecord>(this, iid, out, {IID_IDataBaseRecord});
}

ULONG CDataBaseRecord::AddRef() { return m_cRef.Increment(); }

ULONG CDataBaseRecord::Release() {
  ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

// A width of 0 marks a variable-length value. A fixed string also keeps its text in a buffer even
// though it has a nonzero width.
bool CDataBaseRecord::OwnsBuffer(const DB_COLUMN_DESC& desc) {
  return desc.wWidth == 0 || desc.bType == DB_TYPE_FIXED_STRING;
}

// The buffer pointer is stored as raw bytes at the start of the value area. memcpy reads it
// without alignment or aliasing concerns.
BYTE* CDataBaseRecord::BufferOf(const DB_FIELD_VALUE& value) {
  BYTE* buffer = nullptr;
  std::memcpy(&buffer, value.value, sizeof(buffer));
  return buffer;
}

void CDataBaseRecord::SetBufferOf(DB_FIELD_VALUE* value, BYTE* buffer) {
  std::memcpy(value->value, &buffer, sizeof(buffer));
}

// Does nothing for in-place fields. Nulling the pointer keeps a second call from freeing the same
// buffer twice.
void CDataBaseRecord::FreeBuffer(DB_FIELD_VALUE* value) {
  if (!OwnsBuffer(value->desc)) return;
  delete[] BufferOf(*value);
  SetBufferOf(value, nullptr);
}

HRESULT CDataBaseRecord::SetRecordNumber(DWORD record) {
  m_dwRecord = record;
  return S_OK;
}

DWORD CDataBaseRecord::GetReserved() { return m_dwReserved; }
DWORD CDataBaseRecord::GetRecordNumber() { return m_dwRecord; }
DWORD CDataBaseRecord::GetFieldCount() { return m_cFields; }
BOOL CDataBaseRecord::IsModified() { return m_bModified; }

// Does not set the modified flag. The record takes ownership of any buffer pointer carried by the
// value, so the caller must not free it afterwards.
HRESULT CDataBaseRecord::AddField(const DB_FIELD_VALUE* value) {
  if (!value) return E_INVALIDARG;
  // The value may lie in this record's own array, which growing frees.
  const DB_FIELD_VALUE incoming = *value;
  // Grows when no spare slot would remain after this add. With 9 fields in 10 slots, 9+1 >= 10
  // grows the array to 20, so the array always holds fewer fields than its capacity.
  if (m_cFields + 1 >= m_cCapacity) {
    const DWORD capacity = m_cCapacity + kGrowth;
    std::unique_ptr<DB_FIELD_VALUE[]> grown(new (std::nothrow) DB_FIELD_VALUE[capacity]());
    if (!grown) return E_OUTOFMEMORY;
    // The byte copy moves each entry, buffer pointers included, so the new array takes over the
    // buffers.
    if (m_cFields) std::memcpy(grown.get(), m_pFields.get(), m_cFields * sizeof(DB_FIELD_VALUE));
    m_pFields = std::move(grown);
    m_cCapacity = capacity;
  }
  // A field with the same id and sub-id is overwritten in place rather than duplicated.
  for (DWORD i = 0; i < m_cFields; ++i) {
    DB_FIELD_VALUE& field = m_pFields[i];
    if (field.desc.wId != incoming.desc.wId || field.desc.wSubId != incoming.desc.wSubId) continue;
    // A value handed back from this very field keeps its buffer.
    if (!(OwnsBuffer(field.desc) && OwnsBuffer(incoming.desc) && BufferOf(field) == BufferOf(incoming)))
      FreeBuffer(&field);
    field = incoming;
    return S_OK;
  }
  m_pFields[m_cFields++] = incoming;
  return S_OK;
}

// Returns the first match under DBFieldMatches. The pointer goes stale when AddField grows the
// array or RemoveField shifts entries.
HRESULT CDataBaseRecord::FindField(RECORD_FIELD identifier, DB_FIELD_VALUE** value) {
  if (!value) return E_INVALIDARG;
  for (DWORD i = 0; i < m_cFields; ++i) {
    if (DBFieldMatches(m_pFields[i].desc, identifier)) {
      *value = &m_pFields[i];
      return S_OK;
    }
  }
  return E_FAIL;
}

// Makes a deep copy: each owned buffer is duplicated, so the clone and this record never share
// storage. On an early return the ComPtr releases the partial clone, and that frees the buffers it
// already took.
HRESULT CDataBaseRecord::Clone(IDataBaseRecord** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  platform::ComPtr<CDataBaseRecord> clone = platform::ComPtr<CDataBaseRecord>::Attach(new (std::nothrow) CDataBaseRecord());
  if (!clone) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < m_cFields; ++i) {
    DB_FIELD_VALUE field = m_pFields[i];
    if (OwnsBuffer(field.desc)) {
      const BYTE* source = BufferOf(field);
      BYTE* buffer = nullptr;
      // A null or empty buffer is cloned as a null pointer.
      if (source && field.cbLength) {
        buffer = new (std::nothrow) BYTE[field.cbLength];
        if (!buffer) return E_OUTOFMEMORY;
        std::memcpy(buffer, source, field.cbLength);
      }
      SetBufferOf(&field, buffer);
    }
    HRESULT hr = clone->AddField(&field);
    // The copied buffer belongs to the clone only once AddField succeeds, so it is freed here.
    if (FAILED(hr)) {
      FreeBuffer(&field);
      return hr;
    }
  }
  // Only the record number is carried over; the clone starts with the modified flag clear.
  clone->m_dwRecord = m_dwRecord;
  *copy = clone.Detach();
  return S_OK;
}

HRESULT CDataBaseRecord::GetFieldId(DWORD index, WORD* id) {
  if (!id || index >= m_cFields) return E_INVALIDARG;
  *id = m_pFields[index].desc.wId;
  return S_OK;
}

HRESULT CDataBaseRecord::GetFieldSubId(DWORD index, WORD* subId) {
  if (!subId || index >= m_cFields) return E_INVALIDARG;
  *subId = m_pFields[index].desc.wSubId;
  return S_OK;
}

HRESULT CDataBaseRecord::GetFieldAt(DWORD index, DB_FIELD_VALUE** value) {
  if (!value || index >= m_cFields) return E_INVALIDARG;
  *value = &m_pFields[index];
  return S_OK;
}

// Keeps the array and its capacity for reuse.
HRESULT CDataBaseRecord::RemoveAll() {
  for (DWORD i = 0; i < m_cFields; ++i) FreeBuffer(&m_pFields[i]);
  m_cFields = 0;
  return S_OK;
}

// On a type mismatch *field still points at the field found, but the result is E_FAIL.
HRESULT CDataBaseRecord::TypedField(RECORD_FIELD identifier, BYTE type, DB_FIELD_VALUE** field) {
  HRESULT hr = FindField(identifier, field);
  if (FAILED(hr)) return hr;
  return (*field)->desc.bType == type ? S_OK : E_FAIL;
}

// Copies sizeof(T) bytes from the start of the value area.
template <class T>
HRESULT CDataBaseRecord::ReadFixed(RECORD_FIELD identifier, BYTE type, T* value) {
  if (!value) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = TypedField(identifier, type, &field);
  if (FAILED(hr)) return hr;
  static_assert(sizeof(T) <= sizeof(field->value));
  std::memcpy(value, field->value, sizeof(T));
  return S_OK;
}

// Accepts both string types. The length is counted in characters: with a two-byte WCHAR, a
// cbLength of 10 gives 5.
HRESULT CDataBaseRecord::GetString(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) {
  if (!text || !length) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = FindField(identifier, &field);
  if (FAILED(hr)) return hr;
  if (field->desc.bType != DB_TYPE_STRING && field->desc.bType != DB_TYPE_FIXED_STRING) return E_FAIL;
  *text = reinterpret_cast<const WCHAR*>(BufferOf(*field));
  *length = field->cbLength / sizeof(WCHAR);
  return S_OK;
}

HRESULT CDataBaseRecord::GetByte(RECORD_FIELD identifier, BYTE* value) {
  return ReadFixed(identifier, DB_TYPE_BYTE, value);
}
HRESULT CDataBaseRecord::GetShort(RECORD_FIELD identifier, SHORT* value) {
  return ReadFixed(identifier, DB_TYPE_SHORT, value);
}
HRESULT CDataBaseRecord::GetUShort(RECORD_FIELD identifier, USHORT* value) {
  return ReadFixed(identifier, DB_TYPE_USHORT, value);
}
HRESULT CDataBaseRecord::GetUInt(RECORD_FIELD identifier, UINT* value) {
  return ReadFixed(identifier, DB_TYPE_UINT, value);
}
HRESULT CDataBaseRecord::GetInt64(RECORD_FIELD identifier, INT64* value) {
  return ReadFixed(identifier, DB_TYPE_INT64, value);
}
HRESULT CDataBaseRecord::GetUInt64(RECORD_FIELD identifier, UINT64* value) {
  return ReadFixed(identifier, DB_TYPE_UINT64, value);
}
HRESULT CDataBaseRecord::GetLong(RECORD_FIELD identifier, LONG* value) {
  return ReadFixed(identifier, DB_TYPE_LONG, value);
}
HRESULT CDataBaseRecord::GetDWord(RECORD_FIELD identifier, DWORD* value) {
  return ReadFixed(identifier, DB_TYPE_DWORD, value);
}
HRESULT CDataBaseRecord::GetInt(RECORD_FIELD identifier, INT* value) {
  return ReadFixed(identifier, DB_TYPE_INT, value);
}
HRESULT CDataBaseRecord::GetDouble(RECORD_FIELD identifier, double* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE, value);
}
HRESULT CDataBaseRecord::GetRect(RECORD_FIELD identifier, DB_RECT* value) {
  return ReadFixed(identifier, DB_TYPE_RECT, value);
}
HRESULT CDataBaseRecord::GetValue32(RECORD_FIELD identifier, DWORD* value) {
  return ReadFixed(identifier, DB_TYPE_VALUE32, value);
}
HRESULT CDataBaseRecord::GetPoint(RECORD_FIELD identifier, DB_POINT* value) {
  return ReadFixed(identifier, DB_TYPE_POINT, value);
}
HRESULT CDataBaseRecord::GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE_POINT, value);
}
HRESULT CDataBaseRecord::GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) {
  return ReadFixed(identifier, DB_TYPE_DOUBLE_RECT, value);
}

// Eight-character text is held in the value area itself, not in a buffer.
HRESULT CDataBaseRecord::GetText8(RECORD_FIELD identifier, const WCHAR** text) {
  if (!text) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = TypedField(identifier, DB_TYPE_TEXT8, &field);
  if (FAILED(hr)) return hr;
  *text = reinterpret_cast<const WCHAR*>(field->value);
  return S_OK;
}

// The count comes from the byte length, e.g. 3 * sizeof(DB_POINT) bytes give 3.
HRESULT CDataBaseRecord::GetPoints(RECORD_FIELD identifier, const DB_POINT** points, DWORD* count) {
  if (!points || !count) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = TypedField(identifier, DB_TYPE_POINTS, &field);
  if (FAILED(hr)) return hr;
  *points = reinterpret_cast<const DB_POINT*>(BufferOf(*field));
  *count = field->cbLength / sizeof(DB_POINT);
  return S_OK;
}

HRESULT CDataBaseRecord::GetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT** points, DWORD* count) {
  if (!points || !count) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = TypedField(identifier, DB_TYPE_DOUBLE_POINTS, &field);
  if (FAILED(hr)) return hr;
  *points = reinterpret_cast<const DB_DOUBLE_POINT*>(BufferOf(*field));
  *count = field->cbLength / sizeof(DB_DOUBLE_POINT);
  return S_OK;
}

// Any width-0 field qualifies, whatever its type.
HRESULT CDataBaseRecord::GetBinary(RECORD_FIELD identifier, const BYTE** data, DWORD* size) {
  if (!data || !size) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = FindField(identifier, &field);
  if (FAILED(hr)) return hr;
  if (field->desc.wWidth != 0) return E_FAIL;  // type 13 or any variable field
  *data = BufferOf(*field);
  *size = field->cbLength;
  return S_OK;
}

// Finds the first field by wId alone, then requires the descriptors to match in type, width,
// dwReserved and sub-id.
BOOL CDataBaseRecord::IsFieldEqual(const DB_FIELD_VALUE* value) {
  if (!value) return FALSE;
  const DB_FIELD_VALUE* field = nullptr;
  for (DWORD i = 0; i < m_cFields && !field; ++i)
    if (m_pFields[i].desc.wId == value->desc.wId) field = &m_pFields[i];
  if (!field) return FALSE;
  const DB_COLUMN_DESC a = field->desc, b = value->desc;
  if (a.bType != b.bType || a.wWidth != b.wWidth || a.dwReserved != b.dwReserved || a.wSubId != b.wSubId)
    return FALSE;
  // In-place values are compared over the width, capped at the size of the value area.
  if (!OwnsBuffer(a)) {
    const DWORD width = a.wWidth < sizeof(field->value) ? a.wWidth : DWORD(sizeof(field->value));
    return std::memcmp(field->value, value->value, width) == 0 ? TRUE : FALSE;
  }
  // Buffer values must have the same length. Two empty values are equal without reading either
  // pointer, and a null buffer equals only another null buffer.
  if (field->cbLength != value->cbLength) return FALSE;
  if (field->cbLength == 0) return TRUE;
  const BYTE* mine = BufferOf(*field);
  const BYTE* theirs = BufferOf(*value);
  if (!mine || !theirs) return mine == theirs ? TRUE : FALSE;
  return std::memcmp(mine, theirs, field->cbLength) == 0 ? TRUE : FALSE;
}

// Removes only the first field with this id and returns S_OK even when none matches. With
// freeBuffer FALSE the buffer is left to whoever still holds its pointer. Later fields shift down,
// keeping their order.
HRESULT CDataBaseRecord::RemoveField(WORD id, BOOL freeBuffer) {
  for (DWORD i = 0; i < m_cFields; ++i) {
    if (m_pFields[i].desc.wId != id) continue;
    if (freeBuffer) FreeBuffer(&m_pFields[i]);
    for (DWORD j = i + 1; j < m_cFields; ++j) m_pFields[j - 1] = m_pFields[j];
    --m_cFields;
    break;
  }
  return S_OK;
}

// The copy is made before the old buffer is freed, so a failed allocation leaves the field
// unchanged. A size of 0 stores a null pointer and a length of 0.
HRESULT CDataBaseRecord::ReplaceBuffer(DB_FIELD_VALUE* field, const void* data, DWORD size) {
  if (!OwnsBuffer(field->desc)) return E_FAIL;
  BYTE* buffer = nullptr;
  if (size) {
    buffer = new (std::nothrow) BYTE[size];
    if (!buffer) return E_OUTOFMEMORY;
    std::memcpy(buffer, data, size);
  }
  delete[] BufferOf(*field);
  SetBufferOf(field, buffer);
  field->cbLength = size;
  return S_OK;
}

// Unlike AddField, this copies the caller's buffer, so the caller keeps its own. It also leaves
// the modified flag unchanged.
HRESULT CDataBaseRecord::SetField(const DB_FIELD_VALUE* value) {
  if (!value) return E_INVALIDARG;
  const DB_FIELD_VALUE incoming = *value;
  const RECORD_FIELD identifier = DBColumnField(incoming.desc);
  DB_FIELD_VALUE* field = nullptr;
  if (FAILED(FindField(identifier, &field))) {
    // A missing field is added empty, with the incoming descriptor, dwReserved cleared and
    // cbLength set to the width. It is then looked up again because AddField may have moved the
    // array.
    DB_FIELD_VALUE added{};
    added.desc = incoming.desc;
    added.desc.dwReserved = 0;
    added.cbLength = incoming.desc.wWidth;
    HRESULT hr = AddField(&added);
    if (FAILED(hr)) return hr;
    hr = FindField(identifier, &field);
    if (FAILED(hr)) return hr;
  }
  // An existing field must already have the incoming type and width.
  if (field->desc.bType != incoming.desc.bType || field->desc.wWidth != incoming.desc.wWidth) return E_FAIL;
  if (OwnsBuffer(field->desc)) {
    const BYTE* source = BufferOf(incoming);
    // A null source buffer empties the field.
    return ReplaceBuffer(field, source, source ? incoming.cbLength : 0);
  }
  const DWORD width = field->desc.wWidth < sizeof(field->value) ? field->desc.wWidth : DWORD(sizeof(field->value));
  std::memcpy(field->value, incoming.value, width);
  return S_OK;
}

HRESULT CDataBaseRecord::SetFieldSubId(RECORD_FIELD identifier, DWORD subId) {
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = FindField(identifier, &field);
  if (FAILED(hr)) return hr;
  // The sub-id must fit in the 16-bit descriptor field.
  if (subId > 0xFFFF) return E_FAIL;
  field->desc.wSubId = static_cast<WORD>(subId);
  return S_OK;
}

// The identifier carries the id in its low 16 bits and the sub-id in its high 16 bits: 0x00020005
// gives id 5, sub-id 2. A type whose DBTypeWidth is not positive gets width 0 and so becomes a
// buffer field. A field that already exists with another type yields E_FAIL.
HRESULT CDataBaseRecord::FieldForSet(RECORD_FIELD identifier, BYTE type, DB_FIELD_VALUE** field) {
  if (FAILED(FindField(identifier, field))) {
    DB_FIELD_VALUE added{};
    added.desc.wId = static_cast<WORD>(identifier & 0xFFFF);
    added.desc.wSubId = static_cast<WORD>(identifier >> 16);
    added.desc.bType = type;
    const int width = DBTypeWidth(type);
    added.desc.wWidth = static_cast<WORD>(width > 0 ? width : 0);
    added.cbLength = added.desc.wWidth;
    HRESULT hr = AddField(&added);
    if (FAILED(hr)) return hr;
    hr = FindField(identifier, field);
    if (FAILED(hr)) return hr;
  }
  return (*field)->desc.bType == type ? S_OK : E_FAIL;
}

// Copies size bytes into the field's value area and marks the record modified.
HRESULT CDataBaseRecord::WriteFixed(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size) {
  if (!value) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = FieldForSet(identifier, type, &field);
  if (FAILED(hr)) return hr;
  std::memcpy(field->value, value, size);
  m_bModified = TRUE;
  return S_OK;
}

// The value area keeps the value sign-extended to 32 bits; the field's two bytes read back
// as the value.
HRESULT CDataBaseRecord::SetShort(RECORD_FIELD identifier, SHORT value) {
  const INT extended = value;
  return WriteFixed(identifier, DB_TYPE_SHORT, &extended, sizeof(extended));
}

// Marks the record modified only when the copy succeeds.
HRESULT CDataBaseRecord::WriteArray(RECORD_FIELD identifier, BYTE type, const void* data, DWORD size) {
  DB_FIELD_VALUE* field = nullptr;
  HRESULT hr = FieldForSet(identifier, type, &field);
  if (FAILED(hr)) return hr;
  hr = ReplaceBuffer(field, data, size);
  if (SUCCEEDED(hr)) m_bModified = TRUE;
  return hr;
}

HRESULT CDataBaseRecord::SetString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) {
  // With a two-byte WCHAR, this limit keeps the byte count at most 0xFFFFFFFE, within a DWORD.
  if (!text || length > 0x7FFFFFFFu) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  // A missing field becomes a variable text; an existing one keeps its type 6 or 15.
  if (FAILED(FindField(identifier, &field))) {
    HRESULT hr = FieldForSet(identifier, DB_TYPE_STRING, &field);
    if (FAILED(hr)) return hr;
  }
  const DWORD bytes = length * DWORD(sizeof(WCHAR));
  // An existing field of any other type leaves this at E_FAIL.
  HRESULT hr = E_FAIL;
  if (field->desc.bType == DB_TYPE_STRING) {
    hr = ReplaceBuffer(field, text, bytes);
  } else if (field->desc.bType == DB_TYPE_FIXED_STRING) {
    const DWORD width = field->desc.wWidth;
    BYTE* buffer = new (std::nothrow) BYTE[width ? width : 1]();
    if (!buffer) return E_OUTOFMEMORY;
    std::memcpy(buffer, text, bytes < width ? bytes : width);
    delete[] BufferOf(*field);
    SetBufferOf(field, buffer);
    field->cbLength = width;
    hr = S_OK;
  }
  if (SUCCEEDED(hr)) m_bModified = TRUE;
  return hr;
}

// The type is checked only when a field is added. The added field has width 0 and so holds a
// buffer whatever its type.
HRESULT CDataBaseRecord::SetVarData(RECORD_FIELD identifier, const void* data, DWORD size, DWORD type) {
  if (!data) return E_INVALIDARG;
  DB_FIELD_VALUE* field = nullptr;
  if (FAILED(FindField(identifier, &field))) {
    if (type >= DB_TYPE_COUNT) return E_FAIL;
    DB_FIELD_VALUE added{};
    added.desc.wId = static_cast<WORD>(identifier & 0xFFFF);
    added.desc.wSubId = static_cast<WORD>(identifier >> 16);
    added.desc.bType = static_cast<BYTE>(type);
    HRESULT hr = AddField(&added);
    if (FAILED(hr)) return hr;
    hr = FindField(identifier, &field);
    if (FAILED(hr)) return hr;
  }
  // Only a field of width 0 holds a buffer of any length.
  if (field->desc.wWidth != 0) return E_FAIL;
  HRESULT hr = ReplaceBuffer(field, data, size);
  if (SUCCEEDED(hr)) m_bModified = TRUE;
  return hr;
}

// Variable-length data stored as a binary-type field.
HRESULT CDataBaseRecord::SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) {
  return SetVarData(identifier, data, size, DB_TYPE_BINARY);
}
