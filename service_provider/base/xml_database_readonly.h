// CXMLDataBaseReadOnly: the record list of an XML body (the children of "body/add" and the
// like) read as a read-only record database. Record i is item i of the node list; a column
// names its value by a path relative to the record element: "@name" or "a/@name" an
// attribute, any other path an element whose text is the value.
#pragma once

#include <string>
#include <vector>

#include "common/db/database_readonly.h"
#include "platform/sync/critical_section.h"
#include "platform/xml/xml_node.h"

class CXMLDataBaseReadOnly : public IDataBaseReadOnly {
 public:
  CXMLDataBaseReadOnly() = default;
  virtual ~CXMLDataBaseReadOnly() = default;
  CXMLDataBaseReadOnly(const CXMLDataBaseReadOnly&) = delete;
  CXMLDataBaseReadOnly& operator=(const CXMLDataBaseReadOnly&) = delete;

  // Drops the old state, keeps the node list (and through it the document) and copies the
  // column rows. E_INVALIDARG for a null list or rows, a row without a path, or count 0.
  HRESULT LoadColumns(const platform::XmlNodeList* records, const DB_SCHEMA_COLUMN* columns, DWORD count);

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
  BOOL HasField(RECORD_FIELD identifier) override;
  HRESULT GetFieldData(RECORD_FIELD identifier, BYTE** buffer, DWORD* size) override;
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

 private:
  struct Column {
    std::u16string path;
    bool attribute;  // the path names an attribute
  };

  // The first column that matches the identifier, or -1.
  LONG FindColumn(RECORD_FIELD identifier) const;
  // The column of a typed getter and the current record element: E_FAIL without a current
  // record, without a column or for a column of another type.
  HRESULT Locate(RECORD_FIELD identifier, BYTE type, const Column** column, platform::XmlNode* record) const;
  // A numeric column of the current record: an attribute through the node reader, an
  // element's checked text through the conversion.
  template <class T, class ReadAttribute, class Convert>
  HRESULT ReadNumber(RECORD_FIELD identifier, BYTE type, T* value, ReadAttribute readAttribute, Convert convert) const;
  // The node at the column's path, for the compound types.
  HRESULT SelectColumnNode(RECORD_FIELD identifier, BYTE type, platform::XmlNode* node) const;
  template <class Point, class ReadPoint>
  HRESULT ReadPointArray(RECORD_FIELD identifier, BYTE type, Point** points, DWORD* count, ReadPoint read) const;

  platform::RefCount m_cRef;
  mutable platform::CriticalSection m_cs;
  LONG m_nCurrent = -1;
  std::vector<Column> m_columns;
  std::vector<DB_COLUMN_DESC> m_descriptors;
  std::vector<DWORD> m_fieldIds;  // built on first use
  DWORD m_dwIndex = 0;
  platform::XmlNodeList m_records;
  bool m_bHasRecords = false;
};
