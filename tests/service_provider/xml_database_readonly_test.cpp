/*
 * Tests CXMLDataBaseReadOnly, a read-only table built from the child nodes of one XML section and
 * a column schema, where each column has a relative path, id, type, width and sub-id. A test first
 * calls LoadColumns, then uses MoveTo to pick a current record, then reads it through the typed
 * getters or copies it out with ReadRecord. RecordingRecord receives what ReadRecord sends and
 * notes each typed setter that was called as "type:value" text. The cases cover path forms, number
 * parsing and saturation, compound values, moving, buffer ownership, descriptors and reloading.
 */
#include "service_provider/base/xml_database_readonly.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/xml/xml_document.h"
#include "service_provider/base/body_field_list.h"
#include "tests/support/temp_root.h"

namespace {

// The tables under test carry columns of their own, no record fields.
constexpr RECORD_FIELD Column(DWORD id) { return RECORD_FIELD::Column(id); }

using platform::ComPtr;

// Records what the table hands to each typed setter, as "type:value" text per identifier.
class RecordingRecord : public IDataBaseRecord {
 public:
  // Holds the last value recorded for each field id, such as "long:2" or "int64:42".
  std::map<DWORD, std::string> fields;
  // Every successful Put appends its id here in call order, so a test can check the order in which
  // ReadRecord visits the wanted fields.
  std::vector<DWORD> order;
  // Set if ReadRecord ever calls SetRecordNumber; one test checks that it does not.
  bool recordNumberSet = false;
  // When this holds a failure code, every setter returns that code and records nothing. This lets
  // a test check that ReadRecord passes a setter's failure back to its caller.
  HRESULT failSetters = S_OK;

  // Reference counting does nothing here because the tests keep these records on the stack.
  // Release never deletes the object.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetRecordNumber(DWORD) override {
    recordNumberSet = true;
    return S_OK;
  }
  DWORD GetReserved() override { return 0; }
  DWORD GetRecordNumber() override { return 0; }
  // Reading back, adding and removing fields are all refused. The tests inspect only the fields
  // and order members that the setters fill.
  HRESULT AddField(const DB_FIELD_VALUE*) override { return E_NOTIMPL; }
  HRESULT FindField(RECORD_FIELD, DB_FIELD_VALUE**) override { return E_NOTIMPL; }
  HRESULT Clone(IDataBaseRecord**) override { return E_NOTIMPL; }
  DWORD GetFieldCount() override { return static_cast<DWORD>(fields.size()); }
  HRESULT GetFieldId(DWORD, WORD*) override { return E_NOTIMPL; }
  HRESULT GetFieldSubId(DWORD, WORD*) override { return E_NOTIMPL; }
  HRESULT GetFieldAt(DWORD, DB_FIELD_VALUE**) override { return E_NOTIMPL; }
  HRESULT RemoveAll() override { return E_NOTIMPL; }
  HRESULT GetString(RECORD_FIELD, const WCHAR**, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetByte(RECORD_FIELD, BYTE*) override { return E_NOTIMPL; }
  HRESULT GetShort(RECORD_FIELD, SHORT*) override { return E_NOTIMPL; }
  HRESULT GetUShort(RECORD_FIELD, USHORT*) override { return E_NOTIMPL; }
  HRESULT GetUInt(RECORD_FIELD, UINT*) override { return E_NOTIMPL; }
  HRESULT GetInt64(RECORD_FIELD, INT64*) override { return E_NOTIMPL; }
  HRESULT GetUInt64(RECORD_FIELD, UINT64*) override { return E_NOTIMPL; }
  HRESULT GetLong(RECORD_FIELD, LONG*) override { return E_NOTIMPL; }
  HRESULT GetDWord(RECORD_FIELD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInt(RECORD_FIELD, INT*) override { return E_NOTIMPL; }
  HRESULT GetDouble(RECORD_FIELD, double*) override { return E_NOTIMPL; }
  HRESULT GetRect(RECORD_FIELD, DB_RECT*) override { return E_NOTIMPL; }
  HRESULT GetPoints(RECORD_FIELD, const DB_POINT**, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetBinary(RECORD_FIELD, const BYTE**, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetValue32(RECORD_FIELD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetText8(RECORD_FIELD, const WCHAR**) override { return E_NOTIMPL; }
  HRESULT GetPoint(RECORD_FIELD, DB_POINT*) override { return E_NOTIMPL; }
  HRESULT GetDoublePoint(RECORD_FIELD, DB_DOUBLE_POINT*) override { return E_NOTIMPL; }
  HRESULT GetDoubleRect(RECORD_FIELD, DB_DOUBLE_RECT*) override { return E_NOTIMPL; }
  HRESULT GetDoublePoints(RECORD_FIELD, const DB_DOUBLE_POINT**, DWORD*) override { return E_NOTIMPL; }
  BOOL IsFieldEqual(const DB_FIELD_VALUE*) override { return 0; }
  HRESULT RemoveField(WORD, BOOL) override { return E_NOTIMPL; }
  HRESULT SetField(const DB_FIELD_VALUE*) override { return E_NOTIMPL; }
  HRESULT SetFieldSubId(RECORD_FIELD, DWORD) override { return E_NOTIMPL; }
  // The type prefix shows which typed setter the table picked for a column. For example, a LONG
  // column gives "long:" and an INT64 column gives "int64:".
  HRESULT SetLong(RECORD_FIELD id, LONG v) override { return Put(id, "long:" + std::to_string(v)); }
  HRESULT SetUInt(RECORD_FIELD id, UINT v) override { return Put(id, "uint:" + std::to_string(v)); }
  HRESULT SetInt64(RECORD_FIELD id, INT64 v) override { return Put(id, "int64:" + std::to_string(v)); }
  HRESULT SetUInt64(RECORD_FIELD id, UINT64 v) override { return Put(id, "uint64:" + std::to_string(v)); }
  HRESULT SetShort(RECORD_FIELD id, SHORT v) override { return Put(id, "short:" + std::to_string(v)); }
  HRESULT SetInt(RECORD_FIELD id, INT v) override { return Put(id, "int:" + std::to_string(v)); }
  // std::to_string prints six decimals, so -9.0 is recorded as "double:-9.000000".
  HRESULT SetDouble(RECORD_FIELD id, double v) override { return Put(id, "double:" + std::to_string(v)); }
  HRESULT SetRect(RECORD_FIELD id, const DB_RECT* r) override {
    return Put(id, "rect:" + std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                       std::to_string(r->right) + "," + std::to_string(r->bottom));
  }
  HRESULT SetValue32(RECORD_FIELD id, DWORD v) override { return Put(id, "value32:" + std::to_string(v)); }
  HRESULT SetPoints(RECORD_FIELD id, const DB_POINT* p, DWORD n) override {
    std::string s = "points:";
    for (DWORD i = 0; i < n; ++i) s += std::to_string(p[i].x) + "/" + std::to_string(p[i].y) + ";";
    return Put(id, s);
  }
  // Each UTF-16 unit below 0x80 is copied as one char, and any other unit becomes '?', so expected
  // values can be written as plain strings.
  HRESULT SetString(RECORD_FIELD id, const WCHAR* text, DWORD length) override {
    std::string s = "string:";
    for (DWORD i = 0; i < length; ++i) s += text[i] < 0x80 ? char(text[i]) : '?';
    return Put(id, s);
  }
  // These setters record only the type name and not the value, which is enough to show whether the
  // table called them at all.
  HRESULT SetText8(RECORD_FIELD id, const WCHAR*) override { return Put(id, "text8"); }
  HRESULT SetPoint(RECORD_FIELD id, const DB_POINT* p) override {
    return Put(id, "point:" + std::to_string(p->x) + "/" + std::to_string(p->y));
  }
  HRESULT SetDoublePoint(RECORD_FIELD id, const DB_DOUBLE_POINT* p) override {
    return Put(id, "dpoint:" + std::to_string(p->x) + "/" + std::to_string(p->y));
  }
  // Only the left and bottom values of a double rectangle are recorded.
  HRESULT SetDoubleRect(RECORD_FIELD id, const DB_DOUBLE_RECT* r) override {
    return Put(id, "drect:" + std::to_string(r->left) + "," + std::to_string(r->bottom));
  }
  HRESULT SetDoublePoints(RECORD_FIELD id, const DB_DOUBLE_POINT* p, DWORD n) override {
    std::string s = "dpoints:";
    for (DWORD i = 0; i < n; ++i) s += std::to_string(p[i].x) + "/" + std::to_string(p[i].y) + ";";
    return Put(id, s);
  }
  HRESULT SetBinary(RECORD_FIELD id, const void*, DWORD) override { return Put(id, "binary"); }
  HRESULT SetVarData(RECORD_FIELD id, const void*, DWORD, DWORD) override { return Put(id, "var"); }
  BOOL IsModified() override { return 0; }

 private:
  // The id keys both members. The table hands over the field's DWORD form, which holds the sub-id
  // in the high word and the id in the low word. The tests' keys show this: column id 8 with
  // sub-id 3 arrives as 0x30008.
  HRESULT Put(DWORD id, std::string value) {
    if (FAILED(failSetters)) return failSetters;
    fields[id] = std::move(value);
    order.push_back(id);
    return S_OK;
  }
};

// Builds one schema column. The path is relative to a record and can be an element path,
// "@attribute" or "element/@attribute". The fourth descriptor member is always 0 here.
DB_SCHEMA_COLUMN Col(const char16_t* path, WORD id, BYTE type, WORD width = 0, WORD subId = 0) {
  return DB_SCHEMA_COLUMN{path, DB_COLUMN_DESC{id, type, width, 0, subId}};
}

class XMLDataBaseReadOnly : public testing::Test {
 protected:
  // Parses the body and fills a table with the children of the section.
  ComPtr<CXMLDataBaseReadOnly> Load(const char16_t* xml, const char16_t* section,
                                    const std::vector<DB_SCHEMA_COLUMN>& columns) {
    // The failures are checked with EXPECT rather than ASSERT because this helper returns a value.
    platform::XmlDocument doc;
    EXPECT_EQ(doc.LoadXml(xml), S_OK);
    platform::XmlNode container;
    EXPECT_EQ(doc.SelectSingleNode(section, &container), S_OK);
    // The section's child nodes become the table's records: the two rec elements under body/add in
    // kPaths give a record count of 2.
    const platform::XmlNodeList records = container.ChildNodes();
    auto table = ComPtr<CXMLDataBaseReadOnly>::Attach(new CXMLDataBaseReadOnly());
    EXPECT_EQ(table->LoadColumns(&records, columns.data(), static_cast<DWORD>(columns.size())), S_OK);
    return table;  // the document lives on in the table's node list
  }

  // Passes a null buffer with zero capacity, so the table allocates the buffer and the capacity
  // comes back as the text's length. The buffer is freed with delete[]. On failure the text is
  // "(failed)", which can be told apart from an empty string.
  static std::u16string Text(CXMLDataBaseReadOnly* table, DWORD id, HRESULT* result = nullptr) {
    WCHAR* buffer = nullptr;
    DWORD capacity = 0;
    HRESULT hr = table->GetFieldString(Column(id), &buffer, &capacity);
    if (result) *result = hr;
    std::u16string text = SUCCEEDED(hr) ? std::u16string(buffer, capacity) : u"(failed)";
    delete[] buffer;
    return text;
  }

  testing_support::TempRoot m_root;
};

// The first record has a value for every path form, and the second has only num, so the same
// columns can be checked as present and as absent.
constexpr const char16_t* kPaths =
    u"<body><add>"
    u"<rec id=\"r1\"><num>555</num><a b=\"inner\"/><NAME><NAME_GIVEN>Ann</NAME_GIVEN></NAME><empty/></rec>"
    u"<rec id=\"r2\"><num>666</num></rec>"
    u"</add></body>";

TEST_F(XMLDataBaseReadOnly, ColumnPathsNameAttributesAndElements) {
  auto table = Load(kPaths, u"body/add",
                    {Col(u"@id", 1, DB_TYPE_STRING), Col(u"num", 2, DB_TYPE_STRING), Col(u"a/@b", 3, DB_TYPE_STRING),
                     Col(u"NAME/NAME_GIVEN", 4, DB_TYPE_FIXED_STRING, 20), Col(u"empty", 5, DB_TYPE_STRING),
                     Col(u"missing", 6, DB_TYPE_STRING), Col(u"@missing", 7, DB_TYPE_STRING),
                     Col(u"a", 8, DB_TYPE_INT, 4)});
  EXPECT_EQ(table->GetRecordCount(), 2u);
  HRESULT hr = S_OK;
  EXPECT_EQ(Text(table.Get(), 1, &hr), u"(failed)");  // no current record yet
  EXPECT_EQ(hr, E_FAIL);
  // Before any move there is no current record, so HasField also reports 0.
  EXPECT_EQ(table->HasField(Column(1)), 0);

  // Moving to position 0 from the beginning makes r1 the current record.
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  EXPECT_EQ(Text(table.Get(), 1), u"r1");
  EXPECT_EQ(Text(table.Get(), 2), u"555");
  EXPECT_EQ(Text(table.Get(), 3), u"inner");
  EXPECT_EQ(Text(table.Get(), 4), u"Ann");
  // An element with no text is present and reads as an empty string, unlike the missing element
  // and attribute below, which fail with E_FAIL.
  EXPECT_EQ(Text(table.Get(), 5), u"");
  EXPECT_EQ(Text(table.Get(), 6, &hr), u"(failed)");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(Text(table.Get(), 7, &hr), u"(failed)");
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(Text(table.Get(), 8, &hr), u"(failed)");  // not a text column
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(Text(table.Get(), 9, &hr), u"(failed)");  // no such column
  EXPECT_EQ(hr, E_FAIL);

  const struct {
    DWORD id;
    BOOL has;
  } presence[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 0}, {7, 0}, {8, 0}, {9, 0}};
  // The presence row for column 8 is 0 even though r1 has an a element, because that column has an
  // INT type. Columns 6 and 7 name paths that do not exist, and 9 names no column.
  for (const auto& p : presence) EXPECT_EQ(table->HasField(Column(p.id)), p.has) << p.id;

  // Moving by +1 from the current record steps from r1 to r2.
  ASSERT_EQ(table->MoveTo(DB_MOVE_CURRENT, 1), S_OK);
  EXPECT_EQ(Text(table.Get(), 2), u"666");
  // r2 has no a element, so its attribute column is absent.
  EXPECT_EQ(table->HasField(Column(3)), 0);
}

TEST_F(XMLDataBaseReadOnly, NumbersFromElementsAndAttributes) {
  auto table = Load(
      u"<body><add><rec"
      u" ai=\"-3\" au=\"-5\" ai2=\" 42\" au64=\"-1\" ai64=\"-7\" ad=\"2.5\" ablank=\"  \" al=\"12.5\">"
      u"<int> -12</int><point>12.7</point><letters>abc</letters><big>99999999999</big>"
      u"<small>-99999999999</small><i64>-1234567890123</i64><dbl>-3.25</dbl><u>4294967295</u>"
      u"<empty/><dot>.</dot>"
      u"</rec></add></body>",
      u"body/add",
      {Col(u"int", 1, DB_TYPE_INT, 4), Col(u"point", 2, DB_TYPE_INT, 4), Col(u"letters", 3, DB_TYPE_INT, 4),
       Col(u"big", 4, DB_TYPE_INT, 4), Col(u"small", 5, DB_TYPE_LONG, 4), Col(u"i64", 6, DB_TYPE_INT64, 8),
       Col(u"dbl", 7, DB_TYPE_DOUBLE, 8), Col(u"u", 8, DB_TYPE_UINT, 4), Col(u"@ai", 9, DB_TYPE_INT, 4),
       Col(u"@au", 10, DB_TYPE_UINT, 4), Col(u"@ai2", 11, DB_TYPE_LONG, 4), Col(u"@au64", 12, DB_TYPE_UINT64, 8),
       Col(u"@ai64", 13, DB_TYPE_INT64, 8), Col(u"@ad", 14, DB_TYPE_DOUBLE, 8),
       Col(u"@ablank", 15, DB_TYPE_UINT, 4), Col(u"empty", 16, DB_TYPE_INT, 4), Col(u"dot", 17, DB_TYPE_INT, 4),
       Col(u"@al", 18, DB_TYPE_INT, 4)});
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);

  struct IntCase {
    DWORD id;
    HRESULT hr;
    INT value;
  };
  // Traced cases: " -12" gives -12, "12.7" gives 12 with the fraction dropped, and 99999999999
  // saturates to INT_MAX. "." gives 0, but "abc" and an empty element fail. INT columns on the
  // attributes "-3" and "12.5" fail as well. After each failure the output still reads 0.
  const IntCase ints[] = {
      {1, S_OK, -12}, {2, S_OK, 12},        {3, E_FAIL, 0},  {4, S_OK, INT_MAX}, {9, E_FAIL, 0},
      {16, E_FAIL, 0}, {17, S_OK, 0},       {18, E_FAIL, 0},
      {5, E_FAIL, 0},  // a long column is not an int column
  };
  for (const auto& c : ints) {
    INT v = 0;
    EXPECT_EQ(table->GetInt(Column(c.id), &v), c.hr) << c.id;
    EXPECT_EQ(v, c.value) << c.id;
  }
  LONG l = 0;
  EXPECT_EQ(table->GetLong(Column(5), &l), S_OK);
  // "-99999999999" in a LONG column saturates to INT_MIN.
  EXPECT_EQ(l, INT_MIN);
  EXPECT_EQ(table->GetLong(Column(11), &l), S_OK);
  EXPECT_EQ(l, 42);
  // The getters check the column's type: an INT column cannot be read with GetLong, just as the
  // LONG column 5 cannot be read with GetInt.
  EXPECT_EQ(table->GetLong(Column(1), &l), E_FAIL);

  UINT u = 0;
  EXPECT_EQ(table->GetUInt(Column(8), &u), S_OK);  // past INT_MAX the conversion saturates
  EXPECT_EQ(u, 0x7FFFFFFFu);
  EXPECT_EQ(table->GetUInt(Column(10), &u), S_OK);
  EXPECT_EQ(u, 0xFFFFFFFBu);  // the bit pattern of -5
  // An attribute made only of spaces is no number and fails.
  EXPECT_EQ(table->GetUInt(Column(15), &u), E_FAIL);

  INT64 i64 = 0;
  EXPECT_EQ(table->GetInt64(Column(6), &i64), S_OK);
  EXPECT_EQ(i64, -1234567890123LL);
  EXPECT_EQ(table->GetInt64(Column(13), &i64), S_OK);
  EXPECT_EQ(i64, -7);
  UINT64 u64 = 0;
  EXPECT_EQ(table->GetUInt64(Column(12), &u64), E_FAIL);  // digits only on attributes

  double d = 0;
  EXPECT_EQ(table->GetDouble(Column(7), &d), S_OK);
  EXPECT_EQ(d, -3.25);
  EXPECT_EQ(table->GetDouble(Column(14), &d), S_OK);
  EXPECT_EQ(d, 2.5);

  // A null output pointer is rejected with E_INVALIDARG.
  EXPECT_EQ(table->GetInt(Column(1), nullptr), E_INVALIDARG);
}

// Numbers past a type's range saturate, however many digits they have.
TEST_F(XMLDataBaseReadOnly, NumbersOutOfRangeSaturate) {
  // A 1 followed by 400 zeros lies past the range of every type tested, including double. "0."
  // followed by the zeros and then 1 is 1e-401, below the smallest double.
  const std::u16string zeros(400, u'0');
  const std::u16string xml = u"<body><add><rec a=\"100000000000000000000\"><i64>100000000000000000000</i64>"
                             u"<neg>-100000000000000000000</neg><u64>1" + zeros + u"</u64><i>1" + zeros + u"</i>"
                             u"<d>1" + zeros + u"</d><tiny>0." + zeros + u"1</tiny></rec></add></body>";
  auto table = Load(xml.c_str(), u"body/add",
                    {Col(u"i64", 1, DB_TYPE_INT64, 8), Col(u"neg", 2, DB_TYPE_INT64, 8),
                     Col(u"u64", 3, DB_TYPE_UINT64, 8), Col(u"i", 4, DB_TYPE_INT, 4), Col(u"d", 5, DB_TYPE_DOUBLE, 8),
                     Col(u"tiny", 6, DB_TYPE_DOUBLE, 8), Col(u"@a", 7, DB_TYPE_INT64, 8)});
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  INT64 i64 = 0;
  ASSERT_EQ(table->GetInt64(Column(1), &i64), S_OK);
  // 10^20 is above INT64_MAX (about 9.22 × 10^18), so it saturates. The negative value below
  // saturates to INT64_MIN, and the attribute form gives the same results.
  EXPECT_EQ(i64, INT64_MAX);
  ASSERT_EQ(table->GetInt64(Column(2), &i64), S_OK);
  EXPECT_EQ(i64, INT64_MIN);
  ASSERT_EQ(table->GetInt64(Column(7), &i64), S_OK);
  EXPECT_EQ(i64, INT64_MAX);
  UINT64 u64 = 0;
  ASSERT_EQ(table->GetUInt64(Column(3), &u64), S_OK);
  // An unsigned 64-bit column caps at INT64_MAX, not at UINT64_MAX.
  EXPECT_EQ(u64, UINT64(INT64_MAX));
  INT i = 0;
  ASSERT_EQ(table->GetInt(Column(4), &i), S_OK);
  EXPECT_EQ(i, INT_MAX);
  double d = 0;
  ASSERT_EQ(table->GetDouble(Column(5), &d), S_OK);
  // Overflow gives HUGE_VAL, and the underflow below gives 0.0. Both still succeed.
  EXPECT_EQ(d, HUGE_VAL);
  ASSERT_EQ(table->GetDouble(Column(6), &d), S_OK);
  EXPECT_EQ(d, 0.0);
}

TEST_F(XMLDataBaseReadOnly, CompoundValues) {
  auto table = Load(
      u"<body><add><rec>"
      u"<box><left>1</left><top>2</top><right>30</right><bottom>-4</bottom></box>"
      u"<at><x>5</x><y>6</y></at><dp x=\"1.5\" y=\"-2\"/>"
      u"<dr><left>0.5</left><top>1</top><right>2</right><bottom>3.5</bottom></dr>"
      u"<broken><left>1</left></broken>"
      u"</rec>"
      u"<rec><p x=\"1\" y=\"2\"><x>1</x><y>2</y></p><p x=\"3\" y=\"4\"><x>3</x><y>4</y></p></rec>"
      u"</add></body>",
      u"body/add",
      {Col(u"box", 1, DB_TYPE_RECT, 16), Col(u"at", 2, DB_TYPE_POINT, 8), Col(u"dp", 3, DB_TYPE_DOUBLE_POINT, 16),
       Col(u"dr", 4, DB_TYPE_DOUBLE_RECT, 32), Col(u"broken", 5, DB_TYPE_RECT, 16), Col(u"p", 6, DB_TYPE_POINTS),
       Col(u"p", 7, DB_TYPE_DOUBLE_POINTS)});
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  // The rectangle comes from the left, top, right and bottom children. Here 1 + 2 + 30 = 33 and
  // bottom is -4.
  DB_RECT r{};
  ASSERT_EQ(table->GetRect(Column(1), &r), S_OK);
  EXPECT_EQ(r.left + r.top + r.right, 33);
  EXPECT_EQ(r.bottom, -4);
  // A rectangle element that lacks some of its four children fails as a whole.
  EXPECT_EQ(table->GetRect(Column(5), &r), E_FAIL);
  DB_POINT p{};
  ASSERT_EQ(table->GetPoint(Column(2), &p), S_OK);
  // x = 5 and y = 6 give 5 * 10 + 6 = 56.
  EXPECT_EQ(p.x * 10 + p.y, 56);
  DB_DOUBLE_POINT dp{};
  // In this data the double point comes from the x and y attributes of its element, while the
  // integer point above came from x and y child elements.
  ASSERT_EQ(table->GetDoublePoint(Column(3), &dp), S_OK);
  EXPECT_EQ(dp.x, 1.5);
  EXPECT_EQ(dp.y, -2.0);
  DB_DOUBLE_RECT dr{};
  ASSERT_EQ(table->GetDoubleRect(Column(4), &dr), S_OK);
  EXPECT_EQ(dr.left, 0.5);
  EXPECT_EQ(dr.bottom, 3.5);

  // In the second record every p element contributes one entry. The same path serves both the
  // integer and the double points columns.
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  DWORD count = 0;
  EXPECT_EQ(table->GetPoints(Column(6), nullptr, &count), S_OK);  // the count alone
  EXPECT_EQ(count, 2u);
  DB_POINT* points = nullptr;
  // The table allocates the array, and the caller frees it with delete[].
  ASSERT_EQ(table->GetPoints(Column(6), &points, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(points[1].x, 3);
  EXPECT_EQ(points[1].y, 4);
  delete[] points;
  DB_DOUBLE_POINT* dpoints = new DB_DOUBLE_POINT[1];
  count = 1;  // too small: replaced
  ASSERT_EQ(table->GetDoublePoints(Column(7), &dpoints, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(dpoints[0].x, 1.0);
  EXPECT_EQ(dpoints[1].y, 4.0);
  delete[] dpoints;
  // A null count is rejected, even though a null array is accepted when only the count is wanted.
  EXPECT_EQ(table->GetPoints(Column(6), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(table->GetPoints(Column(7), nullptr, &count), E_FAIL);  // wrong type
}

TEST_F(XMLDataBaseReadOnly, MovingAndTheCurrentRecord) {
  auto table = Load(u"<body><add><rec/><rec/><rec/><rec/><rec/></add></body>", u"body/add",
                    {Col(u"@id", 1, DB_TYPE_STRING)});
  DWORD current = 0;
  ASSERT_EQ(table->GetCurrentRecord(&current), S_OK);
  // Before any move the current record is 0xFFFFFFFF.
  EXPECT_EQ(current, 0xFFFFFFFFu);
  EXPECT_EQ(table->GetCurrentRecord(nullptr), E_INVALIDARG);

  struct MoveCase {
    DWORD origin;
    LONG position;
    HRESULT hr;
    DWORD current;  // afterwards
  };
  // Five records. Each failed move leaves the current record where it was. Relative moves go 3 + 1
  // = 4, then 4 + 1 = 5 fails because it is past the last record, then 4 - 4 = 0. Beginning
  // positions 5 and -1 fall outside 0 to 4, and origin 3 is no origin.
  const MoveCase moves[] = {
      {DB_MOVE_BEGIN, 2, S_OK, 2},         {DB_MOVE_END, -1, S_OK, 3},          {DB_MOVE_END, 0, E_INVALIDARG, 3},
      {DB_MOVE_CURRENT, 1, S_OK, 4},       {DB_MOVE_CURRENT, 1, E_INVALIDARG, 4}, {DB_MOVE_CURRENT, -4, S_OK, 0},
      {DB_MOVE_BEGIN, 5, E_INVALIDARG, 0}, {DB_MOVE_BEGIN, -1, E_INVALIDARG, 0}, {DB_MOVE_END, -3, E_INVALIDARG, 0},
      {3, 0, E_INVALIDARG, 0},
  };
  for (const auto& m : moves) {
    EXPECT_EQ(table->MoveTo(m.origin, m.position), m.hr) << m.origin << " " << m.position;
    ASSERT_EQ(table->GetCurrentRecord(&current), S_OK);
    EXPECT_EQ(current, m.current) << m.origin << " " << m.position;
  }
}

TEST_F(XMLDataBaseReadOnly, FieldStringBufferRules) {
  auto table = Load(u"<body><add><rec id=\"abcde\"><num>vwxyz</num></rec></add></body>", u"body/add",
                    {Col(u"@id", 1, DB_TYPE_STRING), Col(u"num", 2, DB_TYPE_STRING)});
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  // With both the buffer and the capacity null there is nowhere to write, so the call is rejected.
  EXPECT_EQ(table->GetFieldString(Column(1), nullptr, nullptr), E_INVALIDARG);
  DWORD capacity = 0;
  ASSERT_EQ(table->GetFieldString(Column(1), nullptr, &capacity), S_OK);  // the length alone
  EXPECT_EQ(capacity, 5u);

  // An attribute needs more room than its text and terminator; an element just that.
  WCHAR* buffer = new WCHAR[6];
  WCHAR* const original = buffer;
  capacity = 6;
  ASSERT_EQ(table->GetFieldString(Column(2), &buffer, &capacity), S_OK);
  // "vwxyz" plus its terminator fits in 6 units, so the caller's buffer is used as it is.
  EXPECT_EQ(buffer, original);
  EXPECT_EQ(std::u16string(buffer), u"vwxyz");
  capacity = 6;
  ASSERT_EQ(table->GetFieldString(Column(1), &buffer, &capacity), S_OK);
  // The attribute gets a new buffer even though it is the same length, and the capacity comes back
  // as the text's length of 5.
  EXPECT_NE(buffer, original);
  EXPECT_EQ(capacity, 5u);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  delete[] buffer;
}

TEST_F(XMLDataBaseReadOnly, ReadRecordCopiesABodyRecordWithItsSchema) {
  const DB_SCHEMA_COLUMN* schema = nullptr;
  // For version "1.1" and the SMS kind the list has eight columns. Copying them to a vector lets
  // Load take them.
  const DWORD count = GetBodyFieldList(&schema, u"1.1", RECORD_KIND_SMS);
  ASSERT_EQ(count, 8u);
  const std::vector<DB_SCHEMA_COLUMN> columns(schema, schema + count);
  auto table = Load(u"<body><add>"
                    u"<rec id=\"7\"><num>+86138</num><d>sent</d><dt>1357000000000</dt><txt>hi &amp; bye</txt>"
                    u"<folder>2</folder><GUID>42</GUID></rec>"
                    u"<rec id=\"8\"><num>1</num><dt>later</dt></rec>"
                    u"</add></body>",
                    u"body/add", columns);
  // Nine ids in this order. 0x7777 names no column, and the columns the list has but the record
  // lacks are not sent at all.
  const DWORD wanted[] = {0x0001, 0x0002, 0x0004, 0x0003, 0x0007, 0x0008, 0x000a, 0x000b, 0x7777};
  RecordingRecord record;
  ASSERT_EQ(table->ReadRecord(0, wanted, 9, &record), S_OK);
  // ReadRecord fills fields only and does not call SetRecordNumber.
  EXPECT_FALSE(record.recordNumberSet);
  const std::map<DWORD, std::string> expected = {
      {0x0001, "string:+86138"}, {0x0002, "string:sent"}, {0x0004, "int64:1357000000000"},
      {0x0003, "string:hi & bye"}, {0x0007, "long:2"}, {0x0008, "int64:42"}, {0x000a, "string:7"},
  };
  EXPECT_EQ(record.fields, expected);  // FLAGS is absent and 0x7777 names no column
  // The setters are called in the order of the wanted list, not in document order. The &amp;
  // entity arrives decoded as "&".
  EXPECT_EQ(record.order, (std::vector<DWORD>{0x0001, 0x0002, 0x0004, 0x0003, 0x0007, 0x0008, 0x000a}));
  DWORD current = 0;
  ASSERT_EQ(table->GetCurrentRecord(&current), S_OK);
  // Reading record 0 also makes it the table's current record.
  EXPECT_EQ(current, 0u);

  // A field whose text is no number is left out; the rest of the record still comes.
  RecordingRecord second;
  // "later" in the dt column is no number, so it is dropped. Fields absent from the record are not
  // sent either.
  ASSERT_EQ(table->ReadRecord(1, wanted, 9, &second), S_OK);
  EXPECT_EQ(second.fields, (std::map<DWORD, std::string>{{0x0001, "string:1"}, {0x000a, "string:8"}}));

  RecordingRecord failing;
  failing.failSetters = E_OUTOFMEMORY;
  // The first setter's failure code comes back unchanged from ReadRecord.
  EXPECT_EQ(table->ReadRecord(0, wanted, 9, &failing), E_OUTOFMEMORY);
  // Index 2 is past the two records, and a null record or null id list is rejected too.
  EXPECT_EQ(table->ReadRecord(2, wanted, 9, &second), E_INVALIDARG);
  EXPECT_EQ(table->ReadRecord(0, wanted, 9, nullptr), E_INVALIDARG);
  EXPECT_EQ(table->ReadRecord(0, nullptr, 9, &second), E_INVALIDARG);
}

TEST_F(XMLDataBaseReadOnly, ReadRecordTypeTable) {
  auto table = Load(u"<body><add><rec u=\"5\"><n>-9</n><big>18</big><box><left>1</left><top>2</top><right>3</right>"
                    u"<bottom>4</bottom></box><w>1</w><t>abcdefgh</t></rec></add></body>",
                    u"body/add",
                    {Col(u"@u", 1, DB_TYPE_UINT, 4), Col(u"n", 2, DB_TYPE_INT, 4), Col(u"big", 3, DB_TYPE_UINT64, 8),
                     Col(u"box", 4, DB_TYPE_RECT, 16), Col(u"w", 5, DB_TYPE_SHORT, 2), Col(u"w", 6, DB_TYPE_DWORD, 4),
                     Col(u"t", 7, DB_TYPE_TEXT8, 16), Col(u"n", 8, DB_TYPE_DOUBLE, 8, 3)});
  // 0x30008 asks for column id 8 with sub-id 3, the n column read as a double.
  const DWORD wanted[] = {1, 2, 3, 4, 5, 6, 7, 0x30008};
  RecordingRecord record;
  ASSERT_EQ(table->ReadRecord(0, wanted, 8, &record), S_OK);
  // "-9" reaches SetInt from the INT column and SetDouble from the DOUBLE column with sub-id 3.
  const std::map<DWORD, std::string> expected = {
      {1, "uint:5"}, {2, "int:-9"}, {4, "rect:1,2,3,4"}, {0x30008, "double:-9.000000"},
  };
  EXPECT_EQ(record.fields, expected);  // unsigned 64-bit, short, double word and 8-character text are left out
  UINT64 big = 0;
  EXPECT_EQ(table->GetUInt64(Column(3), &big), S_OK);  // read on its own all the same
  EXPECT_EQ(big, 18u);
}

TEST_F(XMLDataBaseReadOnly, DescriptorsIdentifiersAndInterface) {
  auto table = Load(kPaths, u"body/add",
                    {Col(u"@id", 0x000a, DB_TYPE_STRING), Col(u"num", 0x0001, DB_TYPE_STRING, 0, 2),
                     Col(u"dt", 0x0004, DB_TYPE_INT64, 8)});
  const DB_COLUMN_DESC* descriptors = nullptr;
  DWORD count = 0;
  EXPECT_EQ(table->GetFieldDescriptors(&descriptors, nullptr), E_INVALIDARG);
  ASSERT_EQ(table->GetFieldDescriptors(&descriptors, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(DWORD(descriptors[2].wId), 4u);
  EXPECT_EQ(DWORD(descriptors[2].bType), 18u);
  EXPECT_EQ(DWORD(descriptors[2].wWidth), 8u);
  const DWORD* ids = nullptr;
  ASSERT_EQ(table->GetFieldIds(&ids, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(ids[0], 0x000au);
  // Id 1 with sub-id 2 is reported as 0x20001, the same combined form ReadRecord uses.
  EXPECT_EQ(ids[1], 0x20001u);
  const DWORD* again = nullptr;
  ASSERT_EQ(table->GetFieldIds(&again, &count), S_OK);
  // Each call returns the same array, which the table keeps. The caller does not free it.
  EXPECT_EQ(again, ids);

  // A column found by its id alone, or by id and sub-id; a wrong sub-id finds nothing.
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  EXPECT_EQ(Text(table.Get(), 0x0001), u"555");
  EXPECT_EQ(Text(table.Get(), 0x20001), u"555");
  // Asking with sub-id 2 or with no sub-id finds column 1, but sub-id 3 does not.
  EXPECT_EQ(Text(table.Get(), 0x30001), u"(failed)");

  // The table reports fixed values for index, marking and data size.
  EXPECT_EQ(table->GetIndex(), 0u);
  EXPECT_EQ(table->IsRecordMarked(), 0);
  EXPECT_EQ(table->GetDataSize(), 0u);
  INT64 v = 0;
  EXPECT_EQ(table->GetInt64(Column(4), &v), E_FAIL);  // no dt in the record
  BYTE b = 0;
  // GetByte and GetFieldText are not implemented, whatever the column's type.
  EXPECT_EQ(table->GetByte(Column(4), &b), E_NOTIMPL);
  const WCHAR* text = nullptr;
  DWORD length = 0;
  EXPECT_EQ(table->GetFieldText(Column(0x000a), &text, &length), E_NOTIMPL);

  IDataBaseReadOnly* base = table.Get();
  void* out = nullptr;
  // QueryInterface for the table's own interface returns the same pointer and adds a reference,
  // which the Release below gives back.
  ASSERT_EQ(base->QueryInterface(IID_IDataBaseReadOnly, &out), S_OK);
  EXPECT_EQ(out, base);
  base->Release();
  EXPECT_EQ(base->QueryInterface(IID_IDataBaseRecord, &out), E_NOINTERFACE);
  // A null output pointer is rejected with E_INVALIDARG.
  EXPECT_EQ(base->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
}

TEST_F(XMLDataBaseReadOnly, LoadingReplacesTheState) {
  auto table = ComPtr<CXMLDataBaseReadOnly>::Attach(new CXMLDataBaseReadOnly());
  // A table that has never been loaded has no records.
  EXPECT_EQ(table->GetRecordCount(), 0u);
  const DB_SCHEMA_COLUMN columns[] = {Col(u"@id", 1, DB_TYPE_STRING)};
  platform::XmlNodeList empty;
  // A null node list, null columns, a zero column count and a column with a null path are each
  // rejected.
  EXPECT_EQ(table->LoadColumns(nullptr, columns, 1), E_INVALIDARG);
  EXPECT_EQ(table->LoadColumns(&empty, nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(table->LoadColumns(&empty, columns, 0), E_INVALIDARG);
  const DB_SCHEMA_COLUMN unnamed[] = {Col(nullptr, 1, DB_TYPE_STRING)};
  EXPECT_EQ(table->LoadColumns(&empty, unnamed, 1), E_INVALIDARG);

  platform::XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(kPaths), S_OK);
  platform::XmlNodeList records;
  // The records here come from SelectNodes instead of from the child nodes of a section, and the
  // table reads them the same way.
  ASSERT_EQ(doc.SelectNodes(u"body/add/rec", &records), S_OK);
  ASSERT_EQ(table->LoadColumns(&records, columns, 1), S_OK);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  EXPECT_EQ(Text(table.Get(), 1), u"r2");

  // Loading an empty list replaces the earlier state entirely: the count drops to 0, the current
  // record returns to 0xFFFFFFFF, and no position can be moved to.
  ASSERT_EQ(table->LoadColumns(&empty, columns, 1), S_OK);
  DWORD current = 0;
  ASSERT_EQ(table->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 0xFFFFFFFFu);
  EXPECT_EQ(table->GetRecordCount(), 0u);
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), E_INVALIDARG);
}

}  // namespace
