// The writable record database IDataBase and the field descriptor that places a column
// inside a record. Slot order is the binary interface between modules: keep every
// declaration in place.
#pragma once

#include "common/db/database_readonly.h"

inline constexpr IID IID_IDataBase = platform::MakeGuid("{58F8748C-A8C8-47F0-8D76-AC6BBD30B76B}");

#pragma pack(push, 1)

// Field descriptor, 15 bytes little-endian: the column descriptor, then
//   +11 DWORD  offset of the field inside the record
// A record is the field bitmap of (n + 8) / 8 bytes (bit i: field i holds a value, bit n:
// the record's mark) followed by the fields at their offsets, without padding. A variable
// field (types 6, 9, 13, 17; width 0) takes an 8-byte slot {position, length} that points
// into the table's variable data.
struct DB_FIELD_DESC {
  DB_COLUMN_DESC column;
  DWORD dwOffset;
};
static_assert(sizeof(DB_FIELD_DESC) == 15);
static_assert(sizeof(DB_FIELD_VALUE) == 47);

#pragma pack(pop)

struct IDataBase;

// Orders two records of a table by their indexes from the first row of the table:
// negative, 0 or positive. It may be inconsistent; a sort must stay sound all the same.
using PFN_DB_COMPARE_RECORDS = int (*)(IDataBase* table, DWORD first, DWORD second);

struct IDataBase : IDataBaseReadOnly {
  virtual HRESULT RemoveAll() = 0;                                                         // 38
  virtual HRESULT AppendRecord(DWORD* record) = 0;                                         // 39
  virtual HRESULT WriteRecord(DWORD record, const DWORD* identifiers, DWORD count,
                              IDataBaseRecord* source, BOOL removeMissing) = 0;            // 40
  virtual HRESULT InsertRecord(DWORD record, IDataBaseRecord* source) = 0;                 // 41
  // Sorts `count` records from `first` in place by the callback.
  virtual HRESULT SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) = 0;  // 42
  virtual HRESULT MarkRecord(DWORD record) = 0;                                            // 43
  virtual HRESULT DeleteRecord(DWORD record) = 0;                                          // 44
  virtual HRESULT UnmarkRecord(DWORD record) = 0;                                          // 45
  virtual BOOL IsModified() = 0;                                                           // 46
  virtual HRESULT Reserved2() = 0;                                                         // 47
  virtual HRESULT Flush() = 0;                                                             // 48
  virtual HRESULT RemoveField(RECORD_FIELD identifier) = 0;                                // 49
  virtual HRESULT SetFieldData(RECORD_FIELD identifier, const void* data, DWORD size) = 0;  // 50
  virtual HRESULT SetLong(RECORD_FIELD identifier, LONG value) = 0;                        // 51
  virtual HRESULT SetUInt(RECORD_FIELD identifier, UINT value) = 0;                        // 52
  virtual HRESULT SetByte(RECORD_FIELD identifier, BYTE value) = 0;                        // 53
  virtual HRESULT SetDWord(RECORD_FIELD identifier, DWORD value) = 0;                      // 54
  virtual HRESULT SetInt64(RECORD_FIELD identifier, INT64 value) = 0;                      // 55
  virtual HRESULT SetUInt64(RECORD_FIELD identifier, UINT64 value) = 0;                    // 56
  virtual HRESULT SetShort(RECORD_FIELD identifier, SHORT value) = 0;                      // 57
  virtual HRESULT SetInt(RECORD_FIELD identifier, INT value) = 0;                          // 58
  virtual HRESULT SetDouble(RECORD_FIELD identifier, double value) = 0;                    // 59
  virtual HRESULT SetRect(RECORD_FIELD identifier, const DB_RECT* value) = 0;              // 60
  virtual HRESULT SetValue32(RECORD_FIELD identifier, DWORD value) = 0;                    // 61
  virtual HRESULT SetPoints(RECORD_FIELD identifier, const DB_POINT* points, DWORD count) = 0;  // 62
  virtual HRESULT SetPoint(RECORD_FIELD identifier, const DB_POINT* value) = 0;            // 63
  virtual HRESULT SetDoublePoint(RECORD_FIELD identifier, const DB_DOUBLE_POINT* value) = 0;  // 64
  virtual HRESULT SetDoubleRect(RECORD_FIELD identifier, const DB_DOUBLE_RECT* value) = 0;  // 65
  virtual HRESULT SetFieldString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) = 0;  // 66
  virtual HRESULT SetText8(RECORD_FIELD identifier, const WCHAR* text) = 0;                // 67
  virtual HRESULT SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) = 0;    // 68
  virtual HRESULT SetFixedData(RECORD_FIELD identifier, const void* data, DWORD size) = 0;  // 69
  virtual HRESULT SetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT* points,
                                  DWORD count) = 0;                                        // 70
};
