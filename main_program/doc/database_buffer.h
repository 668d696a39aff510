// CDataBaseBuffer: a record table kept in memory, for the document's process and action
// tables. Rows use the shared record layout (database_layout.h), one block of row-width
// bytes per record in one array; variable values live in one byte heap that only grows
// until the table is emptied.
//
// Rows grow by half their count (512 rows the first time) and the heap by half its size
// (4096 bytes the first time), doubling beyond that when one value needs more. The table
// keeps no deleted marks: MarkRecord removes the record as DeleteRecord does.
#pragma once

#include <memory>

#include "common/db/database_base.h"

class CDataBaseBuffer : public CDataBase {
 public:
  enum : DWORD { FIRST_ROW_CAPACITY = 512, FIRST_HEAP_CAPACITY = 4096, DESC_SIZE = 15, EMPTY_SIZE = 56 };

  CDataBaseBuffer() = default;
  ~CDataBaseBuffer() override = default;

  // Drops every record and takes `count` columns. E_INVALIDARG for null or no columns,
  // E_FAIL for an invalid type, E_OUTOFMEMORY.
  HRESULT InitColumns(DWORD count, const DB_COLUMN_DESC* columns);
  DWORD RowCapacity() const { return m_cRowCapacity; }

  HRESULT RemoveAll() override;
  HRESULT AppendRecord(DWORD* record) override;
  HRESULT InsertRecord(DWORD record, IDataBaseRecord* source) override;
  // Sorts the rows in place; the callback gets the table and the two rows' indexes from
  // the first row. The current record keeps its index.
  HRESULT SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) override;
  HRESULT MarkRecord(DWORD record) override;
  HRESULT DeleteRecord(DWORD record) override;
  HRESULT UnmarkRecord(DWORD record) override;
  HRESULT Flush() override;

  HRESULT LoadRecord(DWORD relative) override;
  HRESULT ReadVarData(const DB_FIELD_DESC* field, BYTE** buffer, DWORD* size) override;
  HRESULT GetVarDataPointer(const DB_FIELD_DESC* field, const BYTE** data, DWORD* size) override;
  HRESULT WriteVarData(const DB_FIELD_DESC* field, const void* data, DWORD size) override;
  HRESULT SaveRecord(DWORD relative) override;

 private:
  static int CompareRows(void* context, const void* a, const void* b);
  BYTE* Row(DWORD relative) const { return m_pRows.get() + size_t(relative) * m_header.dwRecordLength; }
  // Writes a changed current record back into its row.
  HRESULT SaveCurrent();
  // Bytes one record adds to the size figure.
  DWORD RecordSizeFigure() const;

  std::unique_ptr<BYTE[]> m_pRows;
  DWORD m_cRowCapacity = 0;
  std::unique_ptr<BYTE[]> m_pHeap;
  DWORD m_cbHeapUsed = 0;
  DWORD m_cbHeapCapacity = 0;
  PFN_DB_COMPARE_RECORDS m_pfnCompare = nullptr;
};
