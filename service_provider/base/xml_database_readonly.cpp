#include "service_provider/base/xml_database_readonly.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "common/settings/out_text.h"
#include "common/settings/smart_store_support.h"
#include "common/text/number_text.h"
#include "common/xml/xml_node_readers.h"

using platform::XmlNode;
using platform::XmlNodeType;
using smart_store::Guard;

namespace {

bool IsAttributePath(std::u16string_view path) {
  if (!path.empty() && path[0] == u'@') return true;
  size_t slash = path.find_last_of(u'/');
  return slash != std::u16string_view::npos && slash + 1 < path.size() && path[slash + 1] == u'@';
}

bool TypeMatches(BYTE have, BYTE want) {
  return have == want || (want == DB_TYPE_STRING && have == DB_TYPE_FIXED_STRING);
}

// ---- Reading nodes below a record element

struct BstrFree {
  void operator()(WCHAR* text) const { SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<WCHAR, BstrFree>;

// The text of the element, or the value of the attribute, that the path selects, as a
// BSTR that the caller frees; any other node, or none, gives E_FAIL.
HRESULT ReadElementText(const XmlNode& node, const WCHAR* path, UniqueBstr* text) {
  platform::ScopedVariant value;
  HRESULT hr = SelectNodeValue(node, value.Get(), path);
  if (FAILED(hr)) return hr;
  if (value->vt != VT_BSTR) return E_FAIL;
  text->reset(value.Get()->bstrVal);
  VariantInit(value.Get());  // the text now belongs to the caller
  return S_OK;
}

// An element's number: its text must pass the decimal check (blanks, an optional "-",
// then digits and ".") whatever the type it converts to.
template <class T, class Convert>
HRESULT ReadElementNumber(const XmlNode& node, const WCHAR* path, T* value, Convert convert) {
  UniqueBstr text;
  HRESULT hr = ReadElementText(node, path, &text);
  if (FAILED(hr)) return hr;
  if (!IsDecimalNumberText(text.get(), SysStringLen(text.get()))) return E_FAIL;
  *value = convert(text.get());
  return S_OK;
}

// Unsigned values keep the bit pattern of a negative text.
UINT TextToUInt(const WCHAR* text) { return UINT(DecimalTextToInt32(text)); }
UINT64 TextToUInt64(const WCHAR* text) { return UINT64(DecimalTextToInt64(text)); }

// Point and rectangle members are child elements, read by their text.
HRESULT ReadElementUInt(const XmlNode& node, const WCHAR* path, UINT* value) {
  return ReadElementNumber(node, path, value, TextToUInt);
}

HRESULT ReadElementDouble(const XmlNode& node, const WCHAR* path, double* value) {
  return ReadElementNumber(node, path, value, DecimalTextToDouble);
}

HRESULT ReadPoint(const XmlNode& node, DB_POINT* point) {
  UINT x = 0, y = 0;
  HRESULT hr = ReadElementUInt(node, u"x", &x);
  if (SUCCEEDED(hr)) hr = ReadElementUInt(node, u"y", &y);
  if (FAILED(hr)) return hr;
  point->x = static_cast<int32_t>(x);
  point->y = static_cast<int32_t>(y);
  return S_OK;
}

HRESULT ReadDoublePoint(const XmlNode& node, DB_DOUBLE_POINT* point) {
  double x = 0, y = 0;
  HRESULT hr = ReadNodeDouble(u"@x", node, &x);
  if (SUCCEEDED(hr)) hr = ReadNodeDouble(u"@y", node, &y);
  if (FAILED(hr)) return hr;
  point->x = x;
  point->y = y;
  return S_OK;
}

}  // namespace

// ---- Filling and IUnknown

HRESULT CXMLDataBaseReadOnly::LoadColumns(const platform::XmlNodeList* records, const DB_SCHEMA_COLUMN* columns,
                                          DWORD count) {
  if (!records || !columns || count == 0) return E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    if (!columns[i].pszName) return E_INVALIDARG;
  }
  platform::AutoLock lock(m_cs);
  m_columns.clear();
  m_descriptors.clear();
  m_fieldIds.clear();
  m_records = platform::XmlNodeList();
  m_bHasRecords = false;
  m_nCurrent = -1;
  m_dwIndex = 0;
  return Guard([&]() -> HRESULT {
    std::vector<Column> copied;
    std::vector<DB_COLUMN_DESC> descriptors;
    copied.reserve(count);
    descriptors.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      std::u16string path(columns[i].pszName);
      const bool attribute = IsAttributePath(path);
      copied.push_back(Column{std::move(path), attribute});
      descriptors.push_back(columns[i].desc);
    }
    m_records = *records;
    m_columns = std::move(copied);
    m_descriptors = std::move(descriptors);
    m_bHasRecords = true;
    return S_OK;
  });
}

HRESULT CXMLDataBaseReadOnly::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IDataBaseReadOnly>(this, iid, out, {IID_IDataBaseReadOnly});
}

ULONG CXMLDataBaseReadOnly::AddRef() { return m_cRef.Increment(); }

ULONG CXMLDataBaseReadOnly::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

// ---- Table and position

DWORD CXMLDataBaseReadOnly::GetIndex() {
  platform::AutoLock lock(m_cs);
  return m_dwIndex;
}

DWORD CXMLDataBaseReadOnly::GetReserved1() { return 0; }
DWORD CXMLDataBaseReadOnly::GetReserved2() { return 0; }
DWORD CXMLDataBaseReadOnly::GetDataSize() { return 0; }
BOOL CXMLDataBaseReadOnly::IsRecordMarked() { return 0; }

HRESULT CXMLDataBaseReadOnly::GetFieldDescriptors(const DB_COLUMN_DESC** columns, DWORD* count) {
  if (!columns || !count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  *columns = m_descriptors.empty() ? nullptr : m_descriptors.data();
  *count = static_cast<DWORD>(m_descriptors.size());
  return S_OK;
}

HRESULT CXMLDataBaseReadOnly::GetFieldIds(const DWORD** identifiers, DWORD* count) {
  if (!identifiers || !count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    if (m_fieldIds.empty()) {
      for (const auto& d : m_descriptors) m_fieldIds.push_back(DBFieldIdentifier(d));
    }
    *identifiers = m_fieldIds.empty() ? nullptr : m_fieldIds.data();
    *count = static_cast<DWORD>(m_fieldIds.size());
    return S_OK;
  });
}

DWORD CXMLDataBaseReadOnly::GetRecordCount() {
  platform::AutoLock lock(m_cs);
  return m_bHasRecords ? static_cast<DWORD>(m_records.Length()) : 0;
}

HRESULT CXMLDataBaseReadOnly::GetCurrentRecord(DWORD* record) {
  if (!record) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  *record = static_cast<DWORD>(m_nCurrent);
  return S_OK;
}

// Origin 1 counts from the record count by twice the position, as every table does.
HRESULT CXMLDataBaseReadOnly::MoveTo(DWORD origin, LONG position) {
  platform::AutoLock lock(m_cs);
  const int64_t count = GetRecordCount();
  int64_t target = 0;
  switch (origin) {
    case DB_MOVE_BEGIN: target = position; break;
    case DB_MOVE_END: target = count + 2 * int64_t(position); break;
    case DB_MOVE_CURRENT: target = int64_t(m_nCurrent) + position; break;
    default: return E_INVALIDARG;
  }
  if (target < 0 || target >= count) return E_INVALIDARG;
  m_nCurrent = static_cast<LONG>(target);
  return S_OK;
}

// ---- Locating a field of the current record

LONG CXMLDataBaseReadOnly::FindColumn(RECORD_FIELD identifier) const {
  for (size_t i = 0; i < m_descriptors.size(); ++i) {
    if (DBFieldMatches(m_descriptors[i], identifier)) return static_cast<LONG>(i);
  }
  return -1;
}

HRESULT CXMLDataBaseReadOnly::Locate(RECORD_FIELD identifier, BYTE type, const Column** column, XmlNode* record) const {
  if (m_nCurrent < 0) return E_FAIL;
  const LONG index = FindColumn(identifier);
  if (index < 0 || !TypeMatches(m_descriptors[index].bType, type)) return E_FAIL;
  *record = m_records.Item(static_cast<size_t>(m_nCurrent));
  if (record->IsNull()) return E_FAIL;
  *column = &m_columns[index];
  return S_OK;
}

// Attributes are read with the node readers, which take digits only for the int, long and
// unsigned 64-bit types; element texts always take an optional "-" and "." too.
template <class T, class ReadAttribute, class Convert>
HRESULT CXMLDataBaseReadOnly::ReadNumber(RECORD_FIELD identifier, BYTE type, T* value, ReadAttribute readAttribute,
                                         Convert convert) const {
  const Column* column = nullptr;
  XmlNode record;
  HRESULT hr = Locate(identifier, type, &column, &record);
  if (FAILED(hr)) return hr;
  if (column->attribute) return readAttribute(column->path.c_str(), record, value);
  return ReadElementNumber(record, column->path.c_str(), value, convert);
}

HRESULT CXMLDataBaseReadOnly::SelectColumnNode(RECORD_FIELD identifier, BYTE type, XmlNode* node) const {
  const Column* column = nullptr;
  XmlNode record;
  HRESULT hr = Locate(identifier, type, &column, &record);
  if (FAILED(hr)) return hr;
  hr = record.SelectSingleNode(column->path, node);
  if (FAILED(hr)) return hr;
  return node->IsNull() ? E_FAIL : S_OK;
}

// ---- Text fields

BOOL CXMLDataBaseReadOnly::HasField(RECORD_FIELD identifier) {
  platform::AutoLock lock(m_cs);
  try {
    const Column* column = nullptr;
    XmlNode record;
    if (FAILED(Locate(identifier, DB_TYPE_STRING, &column, &record))) return 0;
    XmlNode found;
    return SUCCEEDED(record.SelectSingleNode(column->path, &found)) && !found.IsNull();
  } catch (...) {
    return 0;
  }
}

// A buffer is reused when it is large enough (for an attribute, strictly larger than the
// text and its terminator); otherwise it is freed and replaced by a new array.
HRESULT CXMLDataBaseReadOnly::GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) {
  if (!capacity) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    const Column* column = nullptr;
    XmlNode record;
    HRESULT hr = Locate(identifier, DB_TYPE_STRING, &column, &record);
    if (FAILED(hr)) return hr;
    UniqueBstr text;
    if (column->attribute) {
      BSTR value = nullptr;
      hr = ReadNodeText(&value, record, column->path.c_str());
      text.reset(value);
    } else {
      hr = ReadElementText(record, column->path.c_str(), &text);
    }
    if (FAILED(hr)) return hr;
    const DWORD length = SysStringLen(text.get());
    if (buffer) {
      const bool fits = *buffer && (column->attribute ? *capacity > length + 1 : *capacity >= length + 1);
      if (!fits) {
        WCHAR* fresh = new (std::nothrow) WCHAR[size_t(length) + 1];
        if (!fresh) return E_OUTOFMEMORY;
        delete[] *buffer;
        *buffer = fresh;
      }
      std::copy_n(text.get(), length, *buffer);
      (*buffer)[length] = 0;
    }
    *capacity = length;
    return S_OK;
  });
}

// ---- Numbers

HRESULT CXMLDataBaseReadOnly::GetInt(RECORD_FIELD identifier, INT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_INT, value, ReadNodeInt, DecimalTextToInt32); });
}

HRESULT CXMLDataBaseReadOnly::GetLong(RECORD_FIELD identifier, LONG* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_LONG, value, ReadNodeInt, DecimalTextToInt32); });
}

HRESULT CXMLDataBaseReadOnly::GetUInt(RECORD_FIELD identifier, UINT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_UINT, value, ReadNodeUInt, TextToUInt); });
}

HRESULT CXMLDataBaseReadOnly::GetInt64(RECORD_FIELD identifier, INT64* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_INT64, value, ReadNodeInt64, DecimalTextToInt64); });
}

HRESULT CXMLDataBaseReadOnly::GetUInt64(RECORD_FIELD identifier, UINT64* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_UINT64, value, ReadNodeUInt64, TextToUInt64); });
}

HRESULT CXMLDataBaseReadOnly::GetDouble(RECORD_FIELD identifier, double* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadNumber(identifier, DB_TYPE_DOUBLE, value, ReadNodeDouble, DecimalTextToDouble); });
}

// ---- Compound values: child elements left, top, right, bottom, x and y, or attributes @x and @y

HRESULT CXMLDataBaseReadOnly::GetRect(RECORD_FIELD identifier, DB_RECT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    XmlNode node;
    HRESULT hr = SelectColumnNode(identifier, DB_TYPE_RECT, &node);
    UINT v[4] = {};
    const char16_t* sides[4] = {u"left", u"top", u"right", u"bottom"};
    for (int i = 0; i < 4 && SUCCEEDED(hr); ++i) hr = ReadElementUInt(node, sides[i], &v[i]);
    if (FAILED(hr)) return hr;
    *value = DB_RECT{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
    return S_OK;
  });
}

HRESULT CXMLDataBaseReadOnly::GetPoint(RECORD_FIELD identifier, DB_POINT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    XmlNode node;
    HRESULT hr = SelectColumnNode(identifier, DB_TYPE_POINT, &node);
    DB_POINT point{};
    if (SUCCEEDED(hr)) hr = ReadPoint(node, &point);
    if (SUCCEEDED(hr)) *value = point;
    return hr;
  });
}

HRESULT CXMLDataBaseReadOnly::GetDoublePoint(RECORD_FIELD identifier, DB_DOUBLE_POINT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    XmlNode node;
    HRESULT hr = SelectColumnNode(identifier, DB_TYPE_DOUBLE_POINT, &node);
    DB_DOUBLE_POINT point{};
    if (SUCCEEDED(hr)) hr = ReadDoublePoint(node, &point);
    if (SUCCEEDED(hr)) *value = point;
    return hr;
  });
}

HRESULT CXMLDataBaseReadOnly::GetDoubleRect(RECORD_FIELD identifier, DB_DOUBLE_RECT* value) {
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&]() -> HRESULT {
    XmlNode node;
    HRESULT hr = SelectColumnNode(identifier, DB_TYPE_DOUBLE_RECT, &node);
    double v[4] = {};
    const char16_t* sides[4] = {u"left", u"top", u"right", u"bottom"};
    for (int i = 0; i < 4 && SUCCEEDED(hr); ++i) hr = ReadElementDouble(node, sides[i], &v[i]);
    if (FAILED(hr)) return hr;
    *value = DB_DOUBLE_RECT{v[0], v[1], v[2], v[3]};
    return S_OK;
  });
}

// Every child element of the record element is one point. Without an array only the
// count is given; an array too small for the points is freed and replaced.
template <class Point, class ReadOne>
HRESULT CXMLDataBaseReadOnly::ReadPointArray(RECORD_FIELD identifier, BYTE type, Point** points, DWORD* count,
                                             ReadOne read) const {
  const Column* column = nullptr;
  XmlNode record;
  HRESULT hr = Locate(identifier, type, &column, &record);
  if (FAILED(hr)) return hr;
  std::vector<XmlNode> elements;
  const platform::XmlNodeList children = record.ChildNodes();
  for (size_t i = 0; i < children.Length(); ++i) {
    XmlNode child = children.Item(i);
    if (child.Type() == XmlNodeType::Element) elements.push_back(std::move(child));
  }
  if (elements.size() > 0xFFFFFFFFu / sizeof(Point)) return E_OUTOFMEMORY;
  const DWORD n = static_cast<DWORD>(elements.size());
  if (!points) {
    *count = n;
    return S_OK;
  }
  std::vector<Point> readPoints(n);
  for (DWORD i = 0; i < n; ++i) {
    hr = read(elements[i], &readPoints[i]);
    if (FAILED(hr)) return hr;
  }
  if (n > 0 && !(*points && *count >= n)) {
    Point* fresh = new (std::nothrow) Point[n];
    if (!fresh) return E_OUTOFMEMORY;
    delete[] *points;
    *points = fresh;
  }
  for (DWORD i = 0; i < n; ++i) (*points)[i] = readPoints[i];
  *count = n;
  return S_OK;
}

HRESULT CXMLDataBaseReadOnly::GetPoints(RECORD_FIELD identifier, DB_POINT** points, DWORD* count) {
  if (!count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadPointArray(identifier, DB_TYPE_POINTS, points, count, ReadPoint); });
}

HRESULT CXMLDataBaseReadOnly::GetDoublePoints(RECORD_FIELD identifier, DB_DOUBLE_POINT** points, DWORD* count) {
  if (!count) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  return Guard([&] { return ReadPointArray(identifier, DB_TYPE_DOUBLE_POINTS, points, count, ReadDoublePoint); });
}

// ---- Not kept by an XML record list

HRESULT CXMLDataBaseReadOnly::GetFieldData(RECORD_FIELD, BYTE**, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetFieldText(RECORD_FIELD, const WCHAR**, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetByte(RECORD_FIELD, BYTE*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetShort(RECORD_FIELD, SHORT*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetUShort(RECORD_FIELD, USHORT*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetDWord(RECORD_FIELD, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetBinary(RECORD_FIELD, BYTE**, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetBinaryPointer(RECORD_FIELD, const BYTE**, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetValue32(RECORD_FIELD, DWORD*) { return E_NOTIMPL; }
HRESULT CXMLDataBaseReadOnly::GetText8(RECORD_FIELD, DWORD*) { return E_NOTIMPL; }

// ---- Copying a record into a record object

HRESULT CXMLDataBaseReadOnly::ReadRecord(DWORD record, const DWORD* identifiers, DWORD count,
                                         IDataBaseRecord* target) {
  if (!target || (count > 0 && !identifiers)) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  HRESULT hr = MoveTo(DB_MOVE_BEGIN, static_cast<LONG>(record));
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < count; ++i) {
    const LONG index = FindColumn(RECORD_FIELD::Column(identifiers[i]));
    if (index < 0) continue;
    const RECORD_FIELD id = DBColumnField(m_descriptors[index]);
    hr = S_OK;
    // A getter that fails leaves the field out; a setter that fails ends the copy.
    switch (m_descriptors[index].bType) {
      case DB_TYPE_INT: {
        INT v;
        if (SUCCEEDED(GetInt(id, &v))) hr = target->SetInt(id, v);
        break;
      }
      case DB_TYPE_UINT: {
        UINT v;
        if (SUCCEEDED(GetUInt(id, &v))) hr = target->SetUInt(id, v);
        break;
      }
      case DB_TYPE_LONG: {
        LONG v;
        if (SUCCEEDED(GetLong(id, &v))) hr = target->SetLong(id, v);
        break;
      }
      case DB_TYPE_INT64: {
        INT64 v;
        if (SUCCEEDED(GetInt64(id, &v))) hr = target->SetInt64(id, v);
        break;
      }
      case DB_TYPE_DOUBLE: {
        double v;
        if (SUCCEEDED(GetDouble(id, &v))) hr = target->SetDouble(id, v);
        break;
      }
      case DB_TYPE_POINT: {
        DB_POINT v;
        if (SUCCEEDED(GetPoint(id, &v))) hr = target->SetPoint(id, &v);
        break;
      }
      case DB_TYPE_RECT: {
        DB_RECT v;
        if (SUCCEEDED(GetRect(id, &v))) hr = target->SetRect(id, &v);
        break;
      }
      case DB_TYPE_DOUBLE_POINT: {
        DB_DOUBLE_POINT v;
        if (SUCCEEDED(GetDoublePoint(id, &v))) hr = target->SetDoublePoint(id, &v);
        break;
      }
      case DB_TYPE_DOUBLE_RECT: {
        DB_DOUBLE_RECT v;
        if (SUCCEEDED(GetDoubleRect(id, &v))) hr = target->SetDoubleRect(id, &v);
        break;
      }
      case DB_TYPE_POINTS: {
        DB_POINT* points = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(GetPoints(id, &points, &n))) hr = target->SetPoints(id, points, n);
        delete[] points;
        break;
      }
      case DB_TYPE_DOUBLE_POINTS: {
        DB_DOUBLE_POINT* points = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(GetDoublePoints(id, &points, &n))) hr = target->SetDoublePoints(id, points, n);
        delete[] points;
        break;
      }
      case DB_TYPE_STRING:
      case DB_TYPE_FIXED_STRING: {
        if (!HasField(id)) break;
        OutText text;
        if (SUCCEEDED(GetFieldString(id, &text.pszText, &text.cchText))) hr = target->SetString(id, text.pszText, text.cchText);
        break;
      }
      default: break;  // types 0, 1, 2, 7, 12, 13, 14, 16 and 21 are not copied
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
