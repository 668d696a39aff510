// CDataBase: the writable record table. Every typed write goes to the current-record
// buffer and marks it modified; a subclass keeps the records and their variable data
// (SaveRecord, WriteVarData and the record-set operations).
#pragma once

#include "common/db/database_readonly_base.h"
#include "common/db/database_setters.h"

class CDataBase : public CDataBaseSettersT<CDataBaseReadOnlyT<IDataBase>, CDataBase> {
 public:
  HRESULT WriteRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* source,
                      BOOL removeMissing) override;
  BOOL IsModified() override;
  HRESULT Reserved2() override;
  HRESULT RemoveField(RECORD_FIELD identifier) override;
  HRESULT SetFieldData(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetByte(RECORD_FIELD identifier, BYTE value) override;
  HRESULT SetDWord(RECORD_FIELD identifier, DWORD value) override;
  HRESULT SetShort(RECORD_FIELD identifier, SHORT value) override;
  HRESULT SetFieldString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) override;
  HRESULT SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) override;
  HRESULT SetFixedData(RECORD_FIELD identifier, const void* data, DWORD size) override;

  // Stores a variable field's bytes for the current record; sets its slot, its bit and
  // the modified flag.
  virtual HRESULT WriteVarData(const DB_FIELD_DESC* field, const void* data, DWORD size) = 0;
  // Writes the current record, which must be record `relative`; clears the modified flag.
  virtual HRESULT SaveRecord(DWORD relative) = 0;

 protected:
  CDataBase() = default;
  friend CDataBaseSettersT;

  // The field of `identifier` for a write of `type` (DB_TYPE_COUNT: any variable type):
  // E_UNEXPECTED without a current record, E_FAIL unknown or of another type.
  HRESULT FieldForWrite(RECORD_FIELD identifier, BYTE type, const DB_FIELD_DESC** field, DWORD* column);
  HRESULT WriteFixed(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size);
  HRESULT WriteVar(RECORD_FIELD identifier, BYTE type, const void* data, uint64_t size);
  HRESULT WriteArray(RECORD_FIELD identifier, BYTE type, const void* data, DWORD size) {
    return WriteVar(identifier, type, data, size);
  }
  // The bodies of the public calls, for callers that hold the critical section already.
  HRESULT WriteFixedLocked(RECORD_FIELD identifier, BYTE type, const void* value, DWORD size);
  HRESULT WriteVarLocked(RECORD_FIELD identifier, BYTE type, const void* data, uint64_t size);
  HRESULT SetFixedDataLocked(RECORD_FIELD identifier, const void* data, DWORD size);
  HRESULT RemoveFieldLocked(RECORD_FIELD identifier);
  // Copies one field value into the current record's column.
  HRESULT StoreValue(DWORD column, const DB_FIELD_VALUE* value);
  // Writes or removes one field of record `relative`; *changed is set when it did.
  HRESULT WriteOneField(DWORD relative, RECORD_FIELD identifier, const DB_FIELD_VALUE* value, BOOL removeMissing,
                        bool* changed);
};
