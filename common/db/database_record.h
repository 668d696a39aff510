// CDataBaseRecord: an in-memory record, an ordered set of typed field values that carries
// one record between tables. A value of width 0 or of type 15 owns the array-allocated
// buffer that its value area points to.
#pragma once

#include <memory>

#include "common/db/database_readonly.h"
#include "common/db/database_setters.h"

class CDataBaseRecord : public CDataBaseSettersT<IDataBaseRecord, CDataBaseRecord> {
 public:
  CDataBaseRecord() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetRecordNumber(DWORD record) override;
  DWORD GetReserved() override;
  DWORD GetRecordNumber() override;
  HRESULT AddField(const DB_FIELD_VALUE* value) override;
  HRESULT FindField(RECORD_FIELD identifier, DB_FIELD_VALUE** value) override;
  HRESULT Clone(IDataBaseRecord** copy) override;
  DWORD GetFieldCount() override;
  HRESULT GetFieldId(DWORD index, WORD* id) override;
  HRESULT GetFieldSubId(DWORD index, WORD* subId) override;
  HRESULT GetFieldAt(DWORD index, DB_FIELD_VALUE** value) override;
  HRESULT RemoveAll() override;
  HRESULT GetString(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) override;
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
  HRESULT GetPoints(RECORD_FIELD identifier, const DB_POINT** points, DWORD* count) override;
  HRESULT GetBinary(RECORD_FIELD identifier, const BYTE** data, DWORD* size) override;
  HRESULT GetValue32(RECORD_FIELD identifier, DWORD* value) override;
  HRESULT GetText8(RECORD_FIELD identifier, const WCHAR** text) override;
  HRESULT GetPoint(RECORD_FIELD identifier, DB_POINT* value) override;
  HRESULT GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) override;
  HRESULT GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) override;
  HRESULT GetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT** points, DWORD* count) override;
  BOOL IsFieldEqual(const DB_FIELD_VALUE* value) override;
  HRESULT RemoveField(WORD id, BOOL freeBuffer) override;
  HRESULT SetField(const DB_FIELD_VALUE* value) override;
  HRESULT SetFieldSubId(RECORD_FIELD identifier, DWORD subId) override;
  HRESULT SetShort(RECORD_FIELD identifier, SHORT value) override;
  HRESULT SetString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) override;
  HRESULT SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetVarData(RECORD_FIELD identifier, const void* data, DWORD size, DWORD type) override;
  BOOL IsModified() override;
  virtual ~CDataBaseRecord();

  // Fields the array holds room for (for tests and diagnostics).
  DWORD GetCapacity() const { return m_cCapacity; }

 private:
  friend CDataBaseSettersT;
  CDataBaseRecord(const CDataBaseRecord&) = delete;
  CDataBaseRecord& operator=(const CDataBaseRecord&) = delete;

  static bool OwnsBuffer(const DB_COLUMN_DESC& desc);
  static BYTE* BufferOf(const DB_FIELD_VALUE& value);
  static void SetBufferOf(DB_FIELD_VALUE* value, BYTE* buffer);
  static void FreeBuffer(DB_FIELD_VALUE* value);

  // The field of `identifier` of exactly `type`.
  HRESULT TypedField(RECORD_FIELD identifier, BYTE type, DB_FIELD_VALUE** field);
  template <class T>
  HRESULT ReadFixed(RECORD_FIELD identifier, BYTE type, T* value);
  // The field of `identifier`, added with `type` and its width when missing; E_FAIL when
  // it exists with another type.
  HRESULT FieldForSet(RECORD_FIELD identifier, BYTE type, DB_FIELD_VALUE** field);
  HRESULT WriteFixed(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size);
  // The array setters' store: the field of `type`, added when missing, holds a copy of
  // `size` bytes and the record is modified.
  HRESULT WriteArray(RECORD_FIELD identifier, BYTE type, const void* data, DWORD size);
  // Replaces a buffer field's content with a copy of `size` bytes.
  static HRESULT ReplaceBuffer(DB_FIELD_VALUE* field, const void* data, DWORD size);

  platform::RefCount m_cRef;
  std::unique_ptr<DB_FIELD_VALUE[]> m_pFields;
  DWORD m_cFields = 0;
  DWORD m_cCapacity = 0;
  DWORD m_dwReserved = 0;
  DWORD m_dwRecord = 0;
  BOOL m_bModified = FALSE;
};
