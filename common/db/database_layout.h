// Record layout helpers shared by every record table: the widths of the field types, the
// field descriptors built from a schema's columns, and the table header words.
#pragma once

#include <memory>

#include "common/db/database.h"

// Text, point arrays, byte runs and double point arrays keep their bytes outside the record.
constexpr bool DBIsVariableType(BYTE type) {
  return type == DB_TYPE_STRING || type == DB_TYPE_POINTS || type == DB_TYPE_BINARY ||
         type == DB_TYPE_DOUBLE_POINTS;
}
// Width of a fixed type (0 for the variable types and for 14 and 15, whose width the
// schema gives); -1 for an invalid type code.
constexpr int DBTypeWidth(BYTE type) {
  switch (type) {
    case DB_TYPE_BYTE:
      return 1;
    case DB_TYPE_SHORT:
    case DB_TYPE_USHORT:
      return 2;
    case DB_TYPE_INT:
    case DB_TYPE_UINT:
    case DB_TYPE_LONG:
    case DB_TYPE_DWORD:
    case DB_TYPE_VALUE32:
      return 4;
    case DB_TYPE_POINT:
    case DB_TYPE_DOUBLE:
    case DB_TYPE_INT64:
    case DB_TYPE_UINT64:
      return 8;
    case DB_TYPE_RECT:
    case DB_TYPE_TEXT8:
    case DB_TYPE_DOUBLE_POINT:
      return 16;
    case DB_TYPE_DOUBLE_RECT:
      return 32;
    case DB_TYPE_STRING:
    case DB_TYPE_POINTS:
    case DB_TYPE_BINARY:
    case DB_TYPE_DOUBLE_POINTS:
    case DB_TYPE_FIXED_BINARY:
    case DB_TYPE_FIXED_STRING:
      return 0;
    default:
      return -1;
  }
}

// Bytes a field takes inside a record: its width, or the 8-byte slot {position, length} of a
// variable field.
DWORD DBFieldRecordWidth(const DB_COLUMN_DESC& column);
enum : DWORD { DB_VAR_SLOT_SIZE = 8 };

// Length of the field bitmap of a record with `columns` columns (bit `columns` is the mark).
constexpr DWORD DBBitmapLength(DWORD columns) { return (columns + 8) / 8; }

// Largest column count a table may have.
enum : DWORD { DB_MAX_COLUMNS = 0xFFFF };

// Builds the field descriptors of `count` columns in column order, and the record length:
// the bitmap, then each field at the next offset with the width its type sets.
// E_INVALIDARG for no columns or too many, E_FAIL for a type code of 22 or above,
// E_OUTOFMEMORY.
HRESULT BuildFieldDescriptors(const DB_COLUMN_DESC* columns, DWORD count,
                              std::unique_ptr<DB_FIELD_DESC[]>* fields, DWORD* recordLength);

// Checks descriptors read back from storage: valid types, widths that match the types,
// consecutive offsets after the bitmap and a record length that holds them exactly.
bool ValidateFieldDescriptors(const DB_FIELD_DESC* fields, DWORD count, DWORD recordLength);

// The header words of a table that the record database reads.
struct DB_TABLE_HEADER {
  BYTE tag[16];
  DWORD dwReserved1;
  DWORD dwIndex;
  DWORD dwDataSize;
  DWORD dwReserved2;
  DWORD dwColumnCount;
  DWORD dwVarDataStream;
  DWORD dwRecordCount;
  DWORD dwRecordLength;
  DWORD dwReserved3;
  DWORD dwFirstRecord;
};
