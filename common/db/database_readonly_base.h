// CDataBaseReadOnlyT: the current record of a table in memory and every read of its
// fields, which a caller may take in runs (database_read_run.h). Where records and
// variable data are kept is left to a subclass (LoadRecord, ReadVarData,
// GetVarDataPointer). CDataBaseReadOnly serves IDataBaseReadOnly alone; the writable table
// CDataBase builds on the same code for IDataBase.
#pragma once

#include <memory>
#include <new>

#include "common/db/database_layout.h"
#include "common/db/database_read_run.h"
#include "platform/sync/critical_section.h"

template <class I>
class CDataBaseReadOnlyT : public I, public IDataBaseReadRun {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // A read run holds the table's lock.
  void BeginReadRun() ACQUIRE(m_cs) override { m_cs.Enter(); }
  void EndReadRun() RELEASE(m_cs) override { m_cs.Leave(); }

  DWORD GetIndex() override;
  DWORD GetReserved1() override;
  HRESULT GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) override;
  HRESULT GetFieldIds(const DWORD** identifiers, DWORD* count) override;
  HRESULT ReadRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* target) override;
  DWORD GetRecordCount() override;
  DWORD GetReserved2() override;
  DWORD GetDataSize() override;
  HRESULT GetCurrentRecord(DWORD* record) override;
  HRESULT MoveTo(DWORD origin, LONG position) override;
  BOOL IsRecordMarked() override;
  BOOL HasField(RECORD_FIELD identifier) override;
  HRESULT GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) override;
  HRESULT GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) override;
  HRESULT GetFieldText(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) override;
  HRESULT GetByte(RECORD_FIELD identifier, BYTE* value) override;
  HRESULT GetShort(RECORD_FIELD identifier, SHORT* value) override;
  HRESULT GetUShort(RECORD_FIELD identifier, USHORT* value) override;
  HRESULT GetUInt(RECORD_FIELD identifier, UINT* value) override;
  HRESULT GetInt64(RECORD_FIELD identifier, INT64* value) override;
  HRESULT GetUInt64(RECORD_FIELD identifier, UINT64* value) override;
  HRESULT GetLong(RECORD_FIELD identifier, LONG* value) override;
  HRESULT GetDWord(RECORD_FIELD identifier, DWORD* value) override;
  HRESULT GetInt(RECORD_FIELD identifier, INT* value) override;
  HRESULT GetDouble(RECORD_FIELD identifier, double* value) override;
  HRESULT GetRect(RECORD_FIELD identifier, DB_RECT* value) override;
  HRESULT GetPoint(RECORD_FIELD identifier, DB_POINT* value) override;
  HRESULT GetPoints(RECORD_FIELD identifier, DB_POINT** points, DWORD* count) override;
  HRESULT GetBinary(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) override;
  HRESULT GetBinaryPointer(RECORD_FIELD identifier, const BYTE** data, DWORD* size) override;
  HRESULT GetValue32(RECORD_FIELD identifier, DWORD* value) override;
  HRESULT GetText8(RECORD_FIELD identifier, DWORD* value) override;
  HRESULT GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) override;
  HRESULT GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) override;
  HRESULT GetDoublePoints(RECORD_FIELD identifier, DB_DOUBLE_POINT** points, DWORD* count) override;

  // Copies field `column` of record `relative` into a field value (a text or variable
  // field into a new buffer that the value owns).
  virtual HRESULT GetField(DWORD relative, DWORD column, DB_FIELD_VALUE* value);
  // The first field that matches `identifier`. With `column`, its index; without, S_OK
  // only when a record is current and the field holds a value in it.
  virtual HRESULT FindField(RECORD_FIELD identifier, const DB_FIELD_DESC** field, DWORD* column);
  // Makes record `relative` current (S_FALSE when it already is).
  virtual HRESULT LoadRecord(DWORD relative) = 0;
  // Reads a variable field of the current record; a buffer smaller than *size is replaced
  // (array allocation). Without a buffer only the length is given.
  virtual HRESULT ReadVarData(const DB_FIELD_DESC* field, BYTE** buffer, DWORD* size) = 0;
  // The bytes of a variable field of the current record where they lie, valid until the
  // record or the table changes. Called with the table's lock held.
  virtual HRESULT GetVarDataPointer(const DB_FIELD_DESC* field, const BYTE** data, DWORD* size) = 0;
  virtual ~CDataBaseReadOnlyT();

 protected:
  CDataBaseReadOnlyT() = default;
  CDataBaseReadOnlyT(const CDataBaseReadOnlyT&) = delete;
  CDataBaseReadOnlyT& operator=(const CDataBaseReadOnlyT&) = delete;

  // Takes the field descriptors of the table (the header's column count and record length
  // must match them) and makes an empty current-record buffer; no record is current.
  HRESULT SetFields(std::unique_ptr<DB_FIELD_DESC[]> fields);
  // Drops descriptors, identifiers and the record buffer.
  void ClearFields();

  // ReadVarData's copy-out of a field of `length` bytes (not 0): without a buffer only the
  // length, in *size, and S_FALSE; else a missing buffer or one smaller than *size is
  // replaced (array allocation) and S_OK tells the caller to copy the bytes in and set *size.
  static HRESULT PrepareVarBuffer(BYTE** buffer, DWORD* size, DWORD length) {
    if (!buffer) {
      *size = length;
      return S_FALSE;
    }
    if (!*buffer || *size < length) {
      BYTE* grown = new (std::nothrow) BYTE[length];
      if (!grown) return E_OUTOFMEMORY;
      delete[] *buffer;
      *buffer = grown;
    }
    return S_OK;
  }

  // FindField for callers that hold the critical section already.
  HRESULT LookUpField(RECORD_FIELD identifier, const DB_FIELD_DESC** field, DWORD* column);
  bool HasCurrentRecord() const { return m_pRecord && m_lCurrent >= 0; }
  bool IsBitSet(DWORD bit) const { return (m_pRecord[bit / 8] >> (bit % 8)) & 1; }
  void SetBit(DWORD bit, bool on);
  // The field of `identifier` in the current record for a read of `type` (or any variable
  // type when `type` is DB_TYPE_COUNT): E_FAIL unknown, E_UNEXPECTED without a current
  // record, E_FAIL without a value or of another type.
  HRESULT FieldForRead(RECORD_FIELD identifier, BYTE type, const DB_FIELD_DESC** field);
  template <class T>
  HRESULT ReadFixed(RECORD_FIELD identifier, BYTE type, T* value);
  // Reads a variable field into a buffer counted in units of `unit` bytes.
  HRESULT ReadVarUnits(RECORD_FIELD identifier, BYTE type, BYTE** buffer, DWORD* count, DWORD unit);
  // Length in characters of a type-15 field up to its last non-zero character.
  DWORD FixedTextLength(const DB_FIELD_DESC* field) const;

  platform::RefCount m_cRef;
  platform::CriticalSection m_cs;
  DB_TABLE_HEADER m_header{};
  std::unique_ptr<DB_FIELD_DESC[]> m_pFields;
  std::unique_ptr<DB_COLUMN_DESC[]> m_pColumns;
  std::unique_ptr<DWORD[]> m_pFieldIds;
  std::unique_ptr<BYTE[]> m_pRecord;
  LONG m_lCurrent = -1;
  BOOL m_bModified = FALSE;
};

extern template class CDataBaseReadOnlyT<IDataBaseReadOnly>;
extern template class CDataBaseReadOnlyT<IDataBase>;

// The read-only base of a table that implements IDataBaseReadOnly by itself.
class CDataBaseReadOnly : public CDataBaseReadOnlyT<IDataBaseReadOnly> {
 protected:
  CDataBaseReadOnly() = default;
};
