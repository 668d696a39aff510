// Record databases: field types, the column descriptor and field value layouts, the
// read-only table interface IDataBaseReadOnly and the exchange record IDataBaseRecord.
// Slot order is the binary interface between modules: keep every declaration in place.
// The field accessors take a RECORD_FIELD, which crosses the boundary as its DWORD.
#pragma once

#include "common/vocabulary/record_fields.h"
#include "platform/base/unknown.h"

// Interface ids for QueryInterface; like the slot order, they are part of the binary interface.
inline constexpr IID IID_IDataBaseReadOnly = platform::MakeGuid("{0587AAA7-EAEA-4B5D-B6C3-CD7183E4BB5B}");
inline constexpr IID IID_IDataBaseRecord = platform::MakeGuid("{042AAC44-E796-4B41-8582-8976273C8950}");

// Field type codes (one byte of the column descriptor); 22 and above are invalid.
enum : BYTE {
  // These codes are stored in each column descriptor's type byte; DBTypeWidth in database_layout.h
  // must list every code below DB_TYPE_COUNT, or BuildFieldDescriptors rejects the column with
  // E_FAIL.
  DB_TYPE_BYTE = 0,          // 1 byte
  DB_TYPE_SHORT = 1,         // 2
  DB_TYPE_USHORT = 2,        // 2
  DB_TYPE_INT = 3,           // 4
  DB_TYPE_UINT = 4,          // 4
  DB_TYPE_LONG = 5,          // 4
  // Its byte length is twice its character count; e.g. 5 characters take 10 bytes, which is what
  // SetFieldString passes on.
  DB_TYPE_STRING = 6,        // variable UTF-16, no terminator
  DB_TYPE_DWORD = 7,         // 4
  DB_TYPE_POINT = 8,         // 8: x, y
  // Kept outside the record behind an 8-byte slot; e.g. 3 points take 24 bytes.
  DB_TYPE_POINTS = 9,        // variable, 8 bytes a point
  DB_TYPE_DOUBLE = 10,       // 8
  DB_TYPE_RECT = 11,         // 16: left, top, right, bottom
  DB_TYPE_VALUE32 = 12,      // 4
  // SetBinary writes raw bytes into this type and into every other variable type too.
  DB_TYPE_BINARY = 13,       // variable bytes
  // Its bytes sit in the record itself at the schema's width; SetFixedData and SetFieldData may
  // write fewer bytes, never more.
  DB_TYPE_FIXED_BINARY = 14, // schema width
  // Stored from a field value, a longer text is cut to the width and a shorter one is zero padded.
  DB_TYPE_FIXED_STRING = 15, // schema width, zero padded UTF-16
  DB_TYPE_TEXT8 = 16,        // 16: exactly 8 UTF-16 characters
  // E.g. 2 points take 32 bytes, kept outside the record like the other variable types.
  DB_TYPE_DOUBLE_POINTS = 17,// variable, 16 bytes a point
  DB_TYPE_INT64 = 18,        // 8
  DB_TYPE_DOUBLE_POINT = 19, // 16
  DB_TYPE_DOUBLE_RECT = 20,  // 32
  DB_TYPE_UINT64 = 21,       // 8
  // One past the last valid code; CDataBase also uses it in write checks to mean "any variable
  // type".
  DB_TYPE_COUNT = 22,
};

// MoveTo origins.
enum : DWORD { DB_MOVE_BEGIN = 0, DB_MOVE_END = 1, DB_MOVE_CURRENT = 2 };

#pragma pack(push, 1)

// Eight bytes: the width of type 8 and the size of one element of a type 9 array.
struct DB_POINT {
  int32_t x;
  int32_t y;
};
// Sixteen bytes, the width of type 11.
struct DB_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
// Sixteen bytes: the width of type 19 and the size of one element of a type 17 array.
struct DB_DOUBLE_POINT {
  double x;
  double y;
};
// Thirty-two bytes, the width of type 20, which exactly fills a field value's value area.
struct DB_DOUBLE_RECT {
  double left;
  double top;
  double right;
  double bottom;
};

// Column descriptor, 11 bytes little-endian, as a schema and GetFieldDescriptors give it:
//   +0  WORD   field id
//   +2  BYTE   type code
//   +3  WORD   width in the record, 0 for variable fields
//   +5  DWORD  reserved, 0
//   +9  WORD   sub-id
struct DB_COLUMN_DESC {
  // Writes locate a column by this id together with wSubId.
  WORD wId;
  BYTE bType;
  // BuildFieldDescriptors replaces this with the type's own width except for types 14 and 15, so
  // only those two take their width from the schema.
  WORD wWidth;
  DWORD dwReserved;
  WORD wSubId;
};
// Without pack(1) this would be padded beyond 11; DB_FIELD_DESC (11 + 4 = 15) and DB_FIELD_VALUE
// (11 + 32 + 4 = 47) are asserted on top of this size.
static_assert(sizeof(DB_COLUMN_DESC) == 11);

// Field value, the unit in which IDataBaseRecord carries one field:
//   +0   11  column descriptor (width 0 for variable fields)
//   +11  32  value area: fixed values in place; for types 6, 9, 13, 15 and 17 the first
//            8 bytes hold a pointer to an array-allocated buffer that the value owns
//   +43  4   length of the value in bytes
struct DB_FIELD_VALUE {
  DB_COLUMN_DESC desc;
  // Fixed values up to 32 bytes sit here in place; StoreValue refuses a fixed column wider than
  // this, and ValueBuffer reads the buffer pointer from its start.
  BYTE value[32];
  // For a fixed string, StoreValue copies at most this many bytes and then pads; when the buffer
  // pointer is null, the length is ignored and treated as 0.
  DWORD cbLength;
};

#pragma pack(pop)

// Identifier of a field: sub-id * 65536 + id. Up to 0xFFFF it matches the first field
// with that id whatever its sub-id.
constexpr DWORD DBFieldIdentifier(const DB_COLUMN_DESC& d) { return (DWORD(d.wSubId) << 16) | d.wId; }
// E.g. identifier 0x00030007 matches only id 7 with sub-id 3, while 0x00000007 matches id 7 with
// any sub-id, so a bare id cannot single out sub-id 0.
constexpr bool DBFieldMatches(const DB_COLUMN_DESC& d, DWORD identifier) {
  return d.wId == (identifier & 0xFFFF) && (identifier <= 0xFFFF || d.wSubId == (identifier >> 16));
}
// The field a column descriptor describes, sub-id included, for the accessors.
constexpr RECORD_FIELD DBColumnField(const DB_COLUMN_DESC& d) { return RECORD_FIELD::Column(DBFieldIdentifier(d)); }

// A schema column: the record path or name of the column and its descriptor.
struct DB_SCHEMA_COLUMN {
  const WCHAR* pszName;
  DB_COLUMN_DESC desc;
};

struct IDataBaseRecord;

// The trailing numbers are vtable slots counted after IUnknown's three; IDataBase continues at
// slot 38, right after GetDoublePoints.
struct IDataBaseReadOnly : IUnknown {
  virtual DWORD GetIndex() = 0;                                                            // 3
  virtual DWORD GetReserved1() = 0;                                                        // 4
  virtual HRESULT GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) = 0;   // 5
  virtual HRESULT GetFieldIds(const DWORD** identifiers, DWORD* count) = 0;                // 6
  virtual HRESULT ReadRecord(DWORD record, const DWORD* identifiers, DWORD count,
                             IDataBaseRecord* target) = 0;                                 // 7
  virtual DWORD GetRecordCount() = 0;                                                      // 8
  virtual DWORD GetReserved2() = 0;                                                        // 9
  virtual DWORD GetDataSize() = 0;                                                         // 10
  virtual HRESULT GetCurrentRecord(DWORD* record) = 0;                                     // 11
  virtual HRESULT MoveTo(DWORD origin, LONG position) = 0;                                 // 12
  virtual BOOL IsRecordMarked() = 0;                                                       // 13
  virtual BOOL HasField(RECORD_FIELD identifier) = 0;                                      // 14
  virtual HRESULT GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) = 0;   // 15
  virtual HRESULT GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) = 0;  // 16
  virtual HRESULT GetFieldText(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) = 0;  // 17
  virtual HRESULT GetByte(RECORD_FIELD identifier, BYTE* value) = 0;                       // 18
  virtual HRESULT GetShort(RECORD_FIELD identifier, SHORT* value) = 0;                     // 19
  virtual HRESULT GetUShort(RECORD_FIELD identifier, USHORT* value) = 0;                   // 20
  virtual HRESULT GetUInt(RECORD_FIELD identifier, UINT* value) = 0;                       // 21
  virtual HRESULT GetInt64(RECORD_FIELD identifier, INT64* value) = 0;                     // 22
  virtual HRESULT GetUInt64(RECORD_FIELD identifier, UINT64* value) = 0;                   // 23
  virtual HRESULT GetLong(RECORD_FIELD identifier, LONG* value) = 0;                       // 24
  virtual HRESULT GetDWord(RECORD_FIELD identifier, DWORD* value) = 0;                     // 25
  virtual HRESULT GetInt(RECORD_FIELD identifier, INT* value) = 0;                         // 26
  virtual HRESULT GetDouble(RECORD_FIELD identifier, double* value) = 0;                   // 27
  virtual HRESULT GetRect(RECORD_FIELD identifier, DB_RECT* value) = 0;                    // 28
  virtual HRESULT GetPoint(RECORD_FIELD identifier, DB_POINT* value) = 0;                  // 29
  virtual HRESULT GetPoints(RECORD_FIELD identifier, DB_POINT** points, DWORD* count) = 0;  // 30
  virtual HRESULT GetBinary(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) = 0;      // 31
  virtual HRESULT GetBinaryPointer(RECORD_FIELD identifier, const BYTE** data, DWORD* size) = 0;  // 32
  virtual HRESULT GetValue32(RECORD_FIELD identifier, DWORD* value) = 0;                   // 33
  virtual HRESULT GetText8(RECORD_FIELD identifier, DWORD* value) = 0;                     // 34
  virtual HRESULT GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) = 0;     // 35
  virtual HRESULT GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) = 0;       // 36
  virtual HRESULT GetDoublePoints(RECORD_FIELD identifier, DB_DOUBLE_POINT** points, DWORD* count) = 0;  // 37
};

// Carries one record as DB_FIELD_VALUE units; WriteRecord reads from it either by identifier
// through FindField or by position through GetFieldAt.
struct IDataBaseRecord : IUnknown {
  virtual HRESULT SetRecordNumber(DWORD record) = 0;                                       // 3
  virtual DWORD GetReserved() = 0;                                                         // 4
  virtual DWORD GetRecordNumber() = 0;                                                     // 5
  virtual HRESULT AddField(const DB_FIELD_VALUE* value) = 0;                               // 6
  // WriteRecord treats a failure here as the field being absent from the source.
  virtual HRESULT FindField(RECORD_FIELD identifier, DB_FIELD_VALUE** value) = 0;          // 7
  virtual HRESULT Clone(IDataBaseRecord** copy) = 0;                                       // 8
  // Bounds the positions that WriteRecord walks when it is given no identifier list.
  virtual DWORD GetFieldCount() = 0;                                                       // 9
  // Gives only the id, so an identifier built from it alone is at most 0xFFFF and carries no
  // sub-id.
  virtual HRESULT GetFieldId(DWORD index, WORD* id) = 0;                                   // 10
  virtual HRESULT GetFieldSubId(DWORD index, WORD* subId) = 0;                             // 11
  // WriteRecord only reads through the returned pointer; when this call fails, it falls back to
  // GetFieldId.
  virtual HRESULT GetFieldAt(DWORD index, DB_FIELD_VALUE** value) = 0;                     // 12
  virtual HRESULT RemoveAll() = 0;                                                         // 13
  virtual HRESULT GetString(RECORD_FIELD identifier, const WCHAR** text, DWORD* length) = 0;  // 14
  virtual HRESULT GetByte(RECORD_FIELD identifier, BYTE* value) = 0;                       // 15
  virtual HRESULT GetShort(RECORD_FIELD identifier, SHORT* value) = 0;                     // 16
  virtual HRESULT GetUShort(RECORD_FIELD identifier, USHORT* value) = 0;                   // 17
  virtual HRESULT GetUInt(RECORD_FIELD identifier, UINT* value) = 0;                       // 18
  virtual HRESULT GetInt64(RECORD_FIELD identifier, INT64* value) = 0;                     // 19
  virtual HRESULT GetUInt64(RECORD_FIELD identifier, UINT64* value) = 0;                   // 20
  virtual HRESULT GetLong(RECORD_FIELD identifier, LONG* value) = 0;                       // 21
  virtual HRESULT GetDWord(RECORD_FIELD identifier, DWORD* value) = 0;                     // 22
  virtual HRESULT GetInt(RECORD_FIELD identifier, INT* value) = 0;                         // 23
  virtual HRESULT GetDouble(RECORD_FIELD identifier, double* value) = 0;                   // 24
  virtual HRESULT GetRect(RECORD_FIELD identifier, DB_RECT* value) = 0;                    // 25
  virtual HRESULT GetPoints(RECORD_FIELD identifier, const DB_POINT** points, DWORD* count) = 0;  // 26
  virtual HRESULT GetBinary(RECORD_FIELD identifier, const BYTE** data, DWORD* size) = 0;  // 27
  virtual HRESULT GetValue32(RECORD_FIELD identifier, DWORD* value) = 0;                   // 28
  virtual HRESULT GetText8(RECORD_FIELD identifier, const WCHAR** text) = 0;               // 29
  virtual HRESULT GetPoint(RECORD_FIELD identifier, DB_POINT* value) = 0;                  // 30
  virtual HRESULT GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) = 0;     // 31
  virtual HRESULT GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) = 0;       // 32
  virtual HRESULT GetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT** points,
                                  DWORD* count) = 0;                                       // 33
  virtual BOOL IsFieldEqual(const DB_FIELD_VALUE* value) = 0;                              // 34
  // Takes a bare WORD id rather than a RECORD_FIELD, unlike the other accessors.
  virtual HRESULT RemoveField(WORD id, BOOL freeBuffer) = 0;                               // 35
  virtual HRESULT SetField(const DB_FIELD_VALUE* value) = 0;                               // 36
  virtual HRESULT SetFieldSubId(RECORD_FIELD identifier, DWORD subId) = 0;                 // 37
  virtual HRESULT SetLong(RECORD_FIELD identifier, LONG value) = 0;                        // 38
  virtual HRESULT SetUInt(RECORD_FIELD identifier, UINT value) = 0;                        // 39
  virtual HRESULT SetInt64(RECORD_FIELD identifier, INT64 value) = 0;                      // 40
  virtual HRESULT SetUInt64(RECORD_FIELD identifier, UINT64 value) = 0;                    // 41
  virtual HRESULT SetShort(RECORD_FIELD identifier, SHORT value) = 0;                      // 42
  virtual HRESULT SetInt(RECORD_FIELD identifier, INT value) = 0;                          // 43
  virtual HRESULT SetDouble(RECORD_FIELD identifier, double value) = 0;                    // 44
  virtual HRESULT SetRect(RECORD_FIELD identifier, const DB_RECT* value) = 0;              // 45
  virtual HRESULT SetValue32(RECORD_FIELD identifier, DWORD value) = 0;                    // 46
  virtual HRESULT SetPoints(RECORD_FIELD identifier, const DB_POINT* points, DWORD count) = 0;  // 47
  virtual HRESULT SetString(RECORD_FIELD identifier, const WCHAR* text, DWORD length) = 0;  // 48
  virtual HRESULT SetText8(RECORD_FIELD identifier, const WCHAR* text) = 0;                // 49
  virtual HRESULT SetPoint(RECORD_FIELD identifier, const DB_POINT* value) = 0;            // 50
  virtual HRESULT SetDoublePoint(RECORD_FIELD identifier, const DB_DOUBLE_POINT* value) = 0;  // 51
  virtual HRESULT SetDoubleRect(RECORD_FIELD identifier, const DB_DOUBLE_RECT* value) = 0;  // 52
  virtual HRESULT SetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT* points,
                                  DWORD count) = 0;                                        // 53
  virtual HRESULT SetBinary(RECORD_FIELD identifier, const void* data, DWORD size) = 0;    // 54
  virtual HRESULT SetVarData(RECORD_FIELD identifier, const void* data, DWORD size, DWORD type) = 0;  // 55
  virtual BOOL IsModified() = 0;                                                           // 56
};
