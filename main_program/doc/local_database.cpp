/*
 * Forwards every IDataBase call to the wrapped database, and answers 0 or E_UNEXPECTED when none
 * was given. Four getters fill a caller-owned buffer: GetFieldData, GetPoints, GetBinary and
 * GetDoublePoints. Each first asks the wrapped database for the length, replaces the caller's
 * buffer with a new[] array when it is missing or short, and then reads into it. GetFieldString
 * instead hands the caller's buffer through in one call. IDataBaseReadRun is offered only when the
 * wrapped database answered that interface at construction, and the object deletes itself when its
 * count falls to zero.
 */
#include "main_program/doc/local_database.h"

#include <new>

// A null database leaves both pointers null, so the forwarding calls answer their fallback values.
CLocalDataBase::CLocalDataBase(IDataBase* database) : m_pDataBase(database) {
  if (!m_pDataBase) return;
  m_pDataBase->AddRef();
  // The read-run pointer stays null when the wrapped database lacks IID_IDataBaseReadRun;
  // QueryInterface then does not answer that interface from this object.
  m_pDataBase->QueryInterface(IID_IDataBaseReadRun, reinterpret_cast<void**>(m_pReadRun.Put()));
}

// Gives back the reference the constructor added.
CLocalDataBase::~CLocalDataBase() {
  if (m_pDataBase) m_pDataBase->Release();
}

// IDataBaseReadRun is answered from this object, with an added reference, only while the wrapped
// database offers it; every other identifier goes to the shared helper with the IDataBaseReadOnly
// and IDataBase identifiers.
HRESULT CLocalDataBase::QueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IDataBaseReadRun && m_pReadRun) {
    AddRef();
    *out = static_cast<IDataBaseReadRun*>(this);
    return S_OK;
  }
  return platform::AnswerQueryInterface<IDataBase>(this, iid, out, {IID_IDataBaseReadOnly, IID_IDataBase});
}

void CLocalDataBase::BeginReadRun() { m_pReadRun->BeginReadRun(); }
void CLocalDataBase::EndReadRun() { m_pReadRun->EndReadRun(); }

ULONG CLocalDataBase::AddRef() { return m_cRef.Increment(); }

// The count is kept in a local, so nothing of the deleted object is read on return.
ULONG CLocalDataBase::Release() {
  ULONG count = m_cRef.Decrement();
  if (count == 0) delete this;
  return count;
}

// Operations that answer a plain value give 0 without a database, all others E_UNEXPECTED.
#define FORWARD_VALUE(call) return m_pDataBase ? m_pDataBase->call : 0
#define FORWARD(call) return m_pDataBase ? m_pDataBase->call : E_UNEXPECTED

DWORD CLocalDataBase::GetIndex() { FORWARD_VALUE(GetIndex()); }
DWORD CLocalDataBase::GetReserved1() { FORWARD_VALUE(GetReserved1()); }
HRESULT CLocalDataBase::GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) {
  FORWARD(GetFieldDescriptors(columns, count));
}
HRESULT CLocalDataBase::GetFieldIds(const DWORD** identifiers, DWORD* count) { FORWARD(GetFieldIds(identifiers, count)); }
HRESULT CLocalDataBase::ReadRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* target) {
  FORWARD(ReadRecord(record, identifiers, count, target));
}
DWORD CLocalDataBase::GetRecordCount() { FORWARD_VALUE(GetRecordCount()); }
DWORD CLocalDataBase::GetReserved2() { FORWARD_VALUE(GetReserved2()); }
DWORD CLocalDataBase::GetDataSize() { FORWARD_VALUE(GetDataSize()); }
HRESULT CLocalDataBase::GetCurrentRecord(DWORD* record) { FORWARD(GetCurrentRecord(record)); }
HRESULT CLocalDataBase::MoveTo(DWORD origin, LONG position) { FORWARD(MoveTo(origin, position)); }
BOOL CLocalDataBase::IsRecordMarked() { FORWARD_VALUE(IsRecordMarked()); }
BOOL CLocalDataBase::HasField(RECORD_FIELD identifier) { FORWARD_VALUE(HasField(identifier)); }

// The first call passes a null buffer to learn the length only. With a buffer, a missing one, a
// missing size or a *size below the length makes a new array of twice the length plus one. The old
// one is freed with delete[], so it must be null or come from new[]. Example: length 40 and *size
// 32 give an 81-byte buffer, and *size then reads 40.
HRESULT CLocalDataBase::GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) {
  if (!m_pDataBase) return E_UNEXPECTED;
  DWORD length = 0;
  HRESULT hr = m_pDataBase->GetFieldData(identifier, nullptr, &length);
  if (FAILED(hr)) return hr;
  if (buffer) {
    if (!*buffer || !size || *size < length) {
      // The product is taken in 64 bits so a length near the DWORD limit does not wrap before the
      // allocation.
      BYTE* grown = new (std::nothrow) BYTE[uint64_t(length) * 2 + 1];
      if (!grown) return E_OUTOFMEMORY;
      // Freed only after the new array exists, so on E_OUTOFMEMORY the caller keeps its old
      // buffer.
      delete[] *buffer;
      *buffer = grown;
    }
    // The wrapped database is told the field length found above, which the buffer now holds
    // whichever branch ran.
    DWORD read = length;
    hr = m_pDataBase->GetFieldData(identifier, buffer, &read);
    if (FAILED(hr)) return hr;
  }
  // *size receives the field length rather than the allocated size, so the next call compares
  // against the length.
  if (size) *size = length;
  return hr;
}

// One fetch: the wrapped database reads the text once into the caller's buffer and replaces
// the buffer (an array, as the interface defines) only when the text and its terminator do
// not fit; the modules share one C++ runtime, so either frees what the other allocated.
HRESULT CLocalDataBase::GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) {
  if (!buffer && !capacity) return E_INVALIDARG;
  if (!m_pDataBase) return E_UNEXPECTED;
  // The caller's capacity goes through only when both pointers are given; otherwise the wrapped
  // call is told 0 characters.
  DWORD length = buffer && capacity ? *capacity : 0;
  const HRESULT hr = m_pDataBase->GetFieldString(identifier, buffer, &length);
  if (FAILED(hr)) return hr;
  // An empty text counts as a failure even when the wrapped call succeeded, and *capacity is then
  // left unchanged.
  if (length == 0) return E_FAIL;
  if (capacity) *capacity = length;
  return hr;
}

// Works like GetFieldData but in elements. count is required, being both the caller's capacity and
// the answer, and a short buffer is replaced by exactly the needed number of elements. Example: 5
// needed and *count 3 give a new T[5]. 0 needed with a null *buffer gives a one-element array, so
// the caller holds a non-null buffer.
template <class T, class Get>
HRESULT CLocalDataBase::GetArray(T** buffer, DWORD* count, Get get) {
  if (!count) return E_INVALIDARG;
  // Checked before the first get, since the lambdas dereference the wrapped database.
  if (!m_pDataBase) return E_UNEXPECTED;
  DWORD needed = 0;
  HRESULT hr = get(nullptr, &needed);
  if (FAILED(hr)) return hr;
  if (buffer) {
    if (!*buffer || *count < needed) {
      T* grown = new (std::nothrow) T[needed ? needed : 1];
      if (!grown) return E_OUTOFMEMORY;
      // As in GetFieldData, the old buffer is freed only after the allocation succeeds, and it
      // must come from new[] of T.
      delete[] *buffer;
      *buffer = grown;
    }
    DWORD read = needed;
    hr = get(buffer, &read);
    if (FAILED(hr)) return hr;
  }
  *count = needed;
  return hr;
}

HRESULT CLocalDataBase::GetFieldText(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) {
  FORWARD(GetFieldText(identifier, text, length));
}
HRESULT CLocalDataBase::GetByte(RECORD_FIELD identifier, BYTE* value) { FORWARD(GetByte(identifier, value)); }
HRESULT CLocalDataBase::GetShort(RECORD_FIELD identifier, SHORT* value) { FORWARD(GetShort(identifier, value)); }
HRESULT CLocalDataBase::GetUShort(RECORD_FIELD identifier, USHORT* value) { FORWARD(GetUShort(identifier, value)); }
HRESULT CLocalDataBase::GetUInt(RECORD_FIELD identifier, UINT* value) { FORWARD(GetUInt(identifier, value)); }
HRESULT CLocalDataBase::GetInt64(RECORD_FIELD identifier, INT64* value) { FORWARD(GetInt64(identifier, value)); }
HRESULT CLocalDataBase::GetUInt64(RECORD_FIELD identifier, UINT64* value) { FORWARD(GetUInt64(identifier, value)); }
HRESULT CLocalDataBase::GetLong(RECORD_FIELD identifier, LONG* value) { FORWARD(GetLong(identifier, value)); }
HRESULT CLocalDataBase::GetDWord(RECORD_FIELD identifier, DWORD* value) { FORWARD(GetDWord(identifier, value)); }
HRESULT CLocalDataBase::GetInt(RECORD_FIELD identifier, INT* value) { FORWARD(GetInt(identifier, value)); }
HRESULT CLocalDataBase::GetDouble(RECORD_FIELD identifier, double* value) { FORWARD(GetDouble(identifier, value)); }
HRESULT CLocalDataBase::GetRect(RECORD_FIELD identifier, DB_RECT* value) { FORWARD(GetRect(identifier, value)); }
HRESULT CLocalDataBase::GetPoint(RECORD_FIELD identifier, DB_POINT* value) { FORWARD(GetPoint(identifier, value)); }
HRESULT CLocalDataBase::GetPoints(RECORD_FIELD identifier, DB_POINT** points, DWORD* count) {
  // Each array getter binds its field in a lambda, so GetArray can call the wrapped getter once
  // for the count and once for the data.
  return GetArray(points, count, [&](DB_POINT** b, DWORD* c) { return m_pDataBase->GetPoints(identifier, b, c); });
}
HRESULT CLocalDataBase::GetBinary(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) {
  return GetArray(buffer, size, [&](BYTE** b, DWORD* c) { return m_pDataBase->GetBinary(identifier, b, c); });
}
HRESULT CLocalDataBase::GetBinaryPointer(RECORD_FIELD identifier, const BYTE** data, DWORD* size) {
  FORWARD(GetBinaryPointer(identifier, data, size));
}
HRESULT CLocalDataBase::GetValue32(RECORD_FIELD identifier, DWORD* value) { FORWARD(GetValue32(identifier, value)); }
HRESULT CLocalDataBase::GetText8(RECORD_FIELD identifier, DWORD* value) { FORWARD(GetText8(identifier, value)); }
HRESULT CLocalDataBase::GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) {
  FORWARD(GetDoublePoint(identifier, value));
}
HRESULT CLocalDataBase::GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) {
  FORWARD(GetDoubleRect(identifier, value));
}
HRESULT CLocalDataBase::GetDoublePoints(RECORD_FIELD identifier, DB_DOUBLE_POINT** points, DWORD* count) {
  return GetArray(points, count,
                  [&](DB_DOUBLE_POINT** b, DWORD* c) { return m_pDataBase->GetDoublePoints(identifier, b, c); });
}

HRESULT CLocalDataBase::RemoveAll() { FORWARD(RemoveAll()); }
HRESULT CLocalDataBase::AppendRecord(DWORD* record) { FORWARD(AppendRecord(record)); }
HRESULT CLocalDataBase::WriteRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* source,
                                    BOOL removeMissing) {
  FORWARD(WriteRecord(record, identifiers, count, source, removeMissing));
}
HRESULT CLocalDataBase::InsertRecord(DWORD record, IDataBaseRecord* source) { FORWARD(InsertRecord(record, source)); }
HRESULT CLocalDataBase::SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) {
  FORWARD(SortRecords(compare, first, count));
}
HRESULT CLocalDataBase::MarkRecord(DWORD record) { FORWARD(MarkRecord(record)); }
HRESULT CLocalDataBase::DeleteRecord(DWORD record) { FORWARD(DeleteRecord(record)); }
HRESULT CLocalDataBase::UnmarkRecord(DWORD record) { FORWARD(UnmarkRecord(record)); }
// Without a database IsModified answers FALSE, the 0 of FORWARD_VALUE.
BOOL CLocalDataBase::IsModified() { FORWARD_VALUE(IsModified()); }
HRESULT CLocalDataBase::Reserved2() { FORWARD(Reserved2()); }
HRESULT CLocalDataBase::Flush() { FORWARD(Flush()); }
HRESULT CLocalDataBase::RemoveField(RECORD_FIELD identifier) { FORWARD(RemoveField(identifier)); }
HRESULT CLocalDataBase::SetFieldData(RECORD_FIELD identifier, const void* data, DWORD size) {
  FORWARD(SetFieldData(identifier, data, size));
}
HRESULT CLocalDataBase::SetLong(RECORD_FIELD identifier, LONG value) { FORWARD(SetLong(identifier, value)); }
HRESULT CLocalDataBase::SetUInt(RECORD_FIELD identifier, UINT value) { FORWARD(SetUInt(identifier, value)); }
HRESULT CLocalDataBase::SetByte(RECORD_FIELD identifier, BYTE value) { FORWARD(SetByte(identifier, value)); }
HRESULT CLocalDataBase::SetDWord(RECORD_FIELD identifier, DWORD value) { FORWARD(SetDWord(identifier, value)); }
HRESULT CLocalDataBase::SetInt64(RECORD_FIELD identifier, INT64 value) { FORWARD(SetInt64(identifier, value)); }
HRESULT CLocalDataBase::SetUInt64(RECORD_FIELD identifier, UINT64 value) { FORWARD(SetUInt64(identifier, value)); }
HRESULT CLocalDataBase::SetShort(RECORD_FIELD identifier, SHORT value) { FORWARD(SetShort(identifier, value)); }
HRESULT CLocalDataBase::SetInt(RECORD_FIELD identifier, INT value) { FORWARD(SetInt(identifier, value)); }
HRESULT CLocalDataBase::SetDouble(RECORD_FIELD identifier, double value) { FORWARD(SetDouble(identifier, value)); }
HRESULT CLocalDataBase::SetRect(RECORD_FIELD identifier, const DB_RECT* value) { FORWARD(SetRect(identifier, value)); }
HRESULT CLocalDataBase::SetValue32(RECORD_FIELD identifier, DWORD value) { FORWARD(SetValue32(identifier, value)); }
HRESULT CLocalDataBase::SetPoints(RECORD_FIELD identifier, const DB_POINT* points, DWORD count) {
  FORWARD(SetPoints(identifier, points, count));
}
HRESULT CLocalDataBase::SetPoint(RECORD_FIELD identifier, const DB_POINT* value) {
  FORWARD(SetPoint(identifier, value));
}
HRESULT CLocalDataBase::SetDoublePoint(RECORD_FIELD identifier, const DB_DOUBLE_POINT* value) {
  FORWARD(SetDoublePoint(identifier, value));
}
HRESULT CLocalDataBase::SetDoubleRect(RECORD_FIELD identifier, const DB_DOUBLE_RECT* value) {
  FORWARD(SetDoubleRect(identifier, value));
}
HRESULT CLocalDataBase::SetFieldString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) {
  FORWARD(SetFieldString(identifier, text, length));
}
HRESULT CLocalDataBase::SetText8(RECORD_FIELD identifier, const WCHAR* text) { FORWARD(SetText8(identifier, text)); }
HRESULT CLocalDataBase::SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) {
  FORWARD(SetBinary(identifier, data, size));
}
HRESULT CLocalDataBase::SetFixedData(RECORD_FIELD identifier, const void* data, DWORD size) {
  FORWARD(SetFixedData(identifier, data, size));
}
HRESULT CLocalDataBase::SetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT* points, DWORD count) {
  FORWARD(SetDoublePoints(identifier, points, count));
}

#undef FORWARD
#undef FORWARD_VALUE
