// CLocalDataBase: the main program's proxy of a record database of the storage library.
// Every operation goes to the wrapped database; the byte and array getters that hand data
// out in the caller's buffer first ask for the length and replace the buffer here; the text
// getter fetches once (see GetFieldString). Read runs go to the wrapped database.
#pragma once

#include "common/db/database.h"
#include "common/db/database_read_run.h"

class CLocalDataBase : public IDataBase, public IDataBaseReadRun {
 public:
  // Holds the database (may be null) with one added reference.
  explicit CLocalDataBase(IDataBase* database);
  virtual ~CLocalDataBase();
  CLocalDataBase(const CLocalDataBase&) = delete;
  CLocalDataBase& operator=(const CLocalDataBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // The wrapped database's read runs, where it has them.
  void BeginReadRun() override;
  void EndReadRun() override;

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
  // The length first; a buffer smaller than it is replaced by one of twice the length.
  HRESULT GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) override;
  // E_FAIL for an empty text. The text is fetched once, into the caller's buffer of
  // *capacity characters when they hold it and its terminator, else into one that replaces
  // it (the wrapped database's); *capacity receives the length.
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
  HRESULT RemoveField(RECORD_FIELD identifier) override;
  HRESULT SetFieldData(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetLong(RECORD_FIELD identifier, LONG value) override;
  HRESULT SetUInt(RECORD_FIELD identifier, UINT value) override;
  HRESULT SetByte(RECORD_FIELD identifier, BYTE value) override;
  HRESULT SetDWord(RECORD_FIELD identifier, DWORD value) override;
  HRESULT SetInt64(RECORD_FIELD identifier, INT64 value) override;
  HRESULT SetUInt64(RECORD_FIELD identifier, UINT64 value) override;
  HRESULT SetShort(RECORD_FIELD identifier, SHORT value) override;
  HRESULT SetInt(RECORD_FIELD identifier, INT value) override;
  HRESULT SetDouble(RECORD_FIELD identifier, double value) override;
  HRESULT SetRect(RECORD_FIELD identifier, const DB_RECT* value) override;
  HRESULT SetValue32(RECORD_FIELD identifier, DWORD value) override;
  HRESULT SetPoints(RECORD_FIELD identifier, const DB_POINT* points, DWORD count) override;
  HRESULT SetPoint(RECORD_FIELD identifier, const DB_POINT* value) override;
  HRESULT SetDoublePoint(RECORD_FIELD identifier, const DB_DOUBLE_POINT* value) override;
  HRESULT SetDoubleRect(RECORD_FIELD identifier, const DB_DOUBLE_RECT* value) override;
  HRESULT SetFieldString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) override;
  HRESULT SetText8(RECORD_FIELD identifier, const WCHAR* text) override;
  HRESULT SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetFixedData(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT* points, DWORD count) override;

 private:
  // An array getter of elements of sizeof(T): count first, the buffer replaced when short.
  template <class T, class Get>
  HRESULT GetArray(T** buffer, DWORD* count, Get get);

  platform::RefCount m_cRef;
  IDataBase* m_pDataBase = nullptr;
  platform::ComPtr<IDataBaseReadRun> m_pReadRun;
};
