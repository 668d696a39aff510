/*
 * Computes record layouts: BuildFieldDescriptors places each column after the field bitmap at
 * consecutive offsets, and ValidateFieldDescriptors repeats the same walk to accept stored
 * descriptors only if they match exactly.
 */
#include "common/db/database_layout.h"

#include <new>

DWORD DBFieldRecordWidth(const DB_COLUMN_DESC& column) {
  // A variable field takes only its 8-byte slot, whatever width the schema gives it.
  return DBIsVariableType(column.bType) ? DWORD(DB_VAR_SLOT_SIZE) : DWORD(column.wWidth);
}

HRESULT BuildFieldDescriptors(const DB_COLUMN_DESC* columns, DWORD count,
                              std::unique_ptr<DB_FIELD_DESC[]>* fields, DWORD* recordLength) {
  if (!columns || !fields || !recordLength || count == 0 || count > DB_MAX_COLUMNS) return E_INVALIDARG;
  std::unique_ptr<DB_FIELD_DESC[]> built(new (std::nothrow) DB_FIELD_DESC[count]);
  if (!built) return E_OUTOFMEMORY;
  // Fields start after the bitmap, which also holds the mark bit: 3 columns need (3 + 8) / 8 = 1
  // byte, and 8 columns need 2. E.g. BYTE, DWORD and STRING columns sit at 1, 2 and 6, giving a
  // record length of 14.
  uint64_t offset = DBBitmapLength(count);
  for (DWORD i = 0; i < count; ++i) {
    DB_COLUMN_DESC column = columns[i];
    int width = DBTypeWidth(column.bType);
    if (width < 0) return E_FAIL;
    // Only types 14 and 15 keep the schema width; every other type gets its type's own width.
    if (column.bType != DB_TYPE_FIXED_BINARY && column.bType != DB_TYPE_FIXED_STRING)
      column.wWidth = static_cast<WORD>(width);
    built[i].column = column;
    built[i].dwOffset = static_cast<DWORD>(offset);
    offset += DBFieldRecordWidth(column);
  }
  // The sum is kept in 64 bits, so an overlong layout fails instead of wrapping.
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
