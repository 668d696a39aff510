#include "common/db/database_layout.h"

#include <new>

int DBTypeWidth(BYTE type) {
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

DWORD DBFieldRecordWidth(const DB_COLUMN_DESC& column) {
  return DBIsVariableType(column.bType) ? DWORD(DB_VAR_SLOT_SIZE) : DWORD(column.wWidth);
}

HRESULT BuildFieldDescriptors(const DB_COLUMN_DESC* columns, DWORD count,
                              std::unique_ptr<DB_FIELD_DESC[]>* fields, DWORD* recordLength) {
  if (!columns || !fields || !recordLength || count == 0 || count > DB_MAX_COLUMNS) return E_INVALIDARG;
  std::unique_ptr<DB_FIELD_DESC[]> built(new (std::nothrow) DB_FIELD_DESC[count]);
  if (!built) return E_OUTOFMEMORY;
  uint64_t offset = DBBitmapLength(count);
  for (DWORD i = 0; i < count; ++i) {
    DB_COLUMN_DESC column = columns[i];
    int width = DBTypeWidth(column.bType);
    if (width < 0) return E_FAIL;
    if (column.bType != DB_TYPE_FIXED_BINARY && column.bType != DB_TYPE_FIXED_STRING)
      column.wWidth = static_cast<WORD>(width);
    built[i].column = column;
    built[i].dwOffset = static_cast<DWORD>(offset);
    offset += DBFieldRecordWidth(column);
  }
  if (offset > 0xFFFFFFFFu) return E_FAIL;
  *fields = std::move(built);
  *recordLength = static_cast<DWORD>(offset);
  return S_OK;
}

bool ValidateFieldDescriptors(const DB_FIELD_DESC* fields, DWORD count, DWORD recordLength) {
  if (count > DB_MAX_COLUMNS || (count && !fields)) return false;
  uint64_t offset = DBBitmapLength(count);
  for (DWORD i = 0; i < count; ++i) {
    const DB_COLUMN_DESC column = fields[i].column;
    int width = DBTypeWidth(column.bType);
    if (width < 0) return false;
    if (column.bType != DB_TYPE_FIXED_BINARY && column.bType != DB_TYPE_FIXED_STRING &&
        column.wWidth != width)
      return false;
    if (fields[i].dwOffset != offset) return false;
    offset += DBFieldRecordWidth(column);
  }
  return offset == recordLength;
}
