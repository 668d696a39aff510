// CLocalDataBase: the main program's proxy of a record database of the storage library.
// Every operation goes to the wrapped database; the byte and array getters that hand data
// out in the caller's buffer first ask for the length and replace the buffer here; the text
// getter fetches once (see GetFieldString).
#pragma once

#include "common/db/database.h"

class CLocalDataBase : public IDataBase {
 public:
  // Holds the database (may be null) with one added reference.
  explicit CLocalDataBase(IDataBase* database);
  virtual ~CLocalDataBase();
  CLocalDataBase(const CLocalDataBase&) = delete;
  CLocalDataBase& operator=(const CLocalDataBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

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
  BOOL HasField(DWORD identifier) override;
  // The length first; a buffer smaller than it is replaced by one of twice the length.
  HRESULT GetFieldData(DWORD identifier, BYTE** buffer, DWORD* size) override;
  // E_FAIL for an empty text. The text is fetched once, into the caller's buffer of
  // *capacity characters when they hold it and its terminator, else into one that replaces
  // it (the wrapped database's); *capacity receives the length.
  HRESULT GetFieldString(DWORD identifier, WCHAR** buffer, DWORD* capacity) override;
  HRESULT GetFieldText(DWORD identifier, const WCHAR** text, DWORD* length) override;
  HRESULT GetByte(DWORD identifier, BYTE* value) override;
  HRESULT GetShort(DWORD identifier, SHORT* value) override;
  HRESULT GetUShort(DWORD identifier, USHORT* value) override;
  HRESULT GetUInt(DWORD identifier, UINT* value) override;
  HRESULT GetInt64(DWORD identifier, INT64* value) override;
  HRESULT GetUInt64(DWORD identifier, UINT64* value) override;
  HRESULT GetLong(DWORD identifier, LONG* value) override;
  HRESULT GetDWord(DWORD identifier, DWORD* value) override;
  HRESULT GetInt(DWORD identifier, INT* value) override;
  HRESULT GetDouble(DWORD identifier, double* value) override;
  HRESULT GetRect(DWORD identifier, DB_RECT* value) override;
  HRESULT GetPoint(DWORD identifier, DB_POINT* value) override;
  HRESULT GetPoints(DWORD identifier, DB_POINT** points, DWORD* count) override;
  HRESULT GetBinary(DWORD identifier, BYTE** buffer, DWORD* size) override;
  HRESULT GetBinaryPointer(DWORD identifier, const BYTE** data, DWORD* size) override;
  HRESULT GetValue32(DWORD identifier, DWORD* value) override;
  HRESULT GetText8(DWORD identifier, DWORD* value) override;
  HRESULT GetDoublePoint(DWORD identifier, DB_DOUBLE_POINT* value) override;
  HRESULT GetDoubleRect(DWORD identifier, DB_DOUBLE_RECT* value) override;
  HRESULT GetDoublePoints(DWORD identifier, DB_DOUBLE_POINT** points, DWORD* count) override;

  HRESULT RemoveAll() override;
  HRESULT AppendRecord(DWORD* record) override;
  HRESULT WriteRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* source,
                      BOOL removeMissing) override;
  HRESULT InsertRecord(DWORD record, IDataBaseRecord* source) override;
  HRESULT SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) override;
  HRESULT MarkRecord(DWORD record) override;
  HRESULT DeleteRecord(DWORD record) override;
  HRESULT UnmarkRecord(DWORD record) override;
  BOOL IsModified() override;
  HRESULT Reserved2() override;
  HRESULT Flush() override;
  HRESULT RemoveField(DWORD identifier) override;
  HRESULT SetFieldData(DWORD identifier, const void* data, DWORD size) override;
  HRESULT SetLong(DWORD identifier, LONG value) override;
  HRESULT SetUInt(DWORD identifier, UINT value) override;
  HRESULT SetByte(DWORD identifier, BYTE value) override;
  HRESULT SetDWord(DWORD identifier, DWORD value) override;
  HRESULT SetInt64(DWORD identifier, INT64 value) override;
  HRESULT SetUInt64(DWORD identifier, UINT64 value) override;
  HRESULT SetShort(DWORD identifier, SHORT value) override;
  HRESULT SetInt(DWORD identifier, INT value) override;
  HRESULT SetDouble(DWORD identifier, double value) override;
  HRESULT SetRect(DWORD identifier, const DB_RECT* value) override;
  HRESULT SetValue32(DWORD identifier, DWORD value) override;
  HRESULT SetPoints(DWORD identifier, const DB_POINT* points, DWORD count) override;
  HRESULT SetPoint(DWORD identifier, const DB_POINT* value) override;
  HRESULT SetDoublePoint(DWORD identifier, const DB_DOUBLE_POINT* value) override;
  HRESULT SetDoubleRect(DWORD identifier, const DB_DOUBLE_RECT* value) override;
  HRESULT SetFieldString(DWORD identifier, const WCHAR* text, DWORD length) override;
  HRESULT SetText8(DWORD identifier, const WCHAR* text) override;
  HRESULT SetBinary(DWORD identifier, const void* data, DWORD size) override;
  HRESULT SetFixedData(DWORD identifier, const void* data, DWORD size) override;
  HRESULT SetDoublePoints(DWORD identifier, const DB_DOUBLE_POINT* points, DWORD count) override;

 private:
  // An array getter of elements of sizeof(T): count first, the buffer replaced when short.
  template <class T, class Get>
  HRESULT GetArray(T** buffer, DWORD* count, Get get);

  platform::RefCount m_cRef;
  IDataBase* m_pDataBase = nullptr;
};
