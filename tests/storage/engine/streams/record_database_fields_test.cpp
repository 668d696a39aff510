// Field reads and writes of the record database bases, through the stream-kept table.
#include "common/db/database_base.h"

#include <functional>
#include <vector>

#include "tests/storage/engine/streams/record_table_fixture.h"
#include "tests/support/little_endian.h"

namespace record_tables {
namespace {

// Every test starts with a six-column table that has one record, number 0. That record is current,
// with int 1 and text "abc".
class RecordFieldsTest : public RecordTableTest {
 protected:
  void SetUp() override {
    CreateTable(MixedColumns());
    m_db = OpenObject();
    AppendFilled(m_db.Get(), 1, u"abc");
  }
  ComPtr<CStreamStorageDataBase> m_db;
};

// Getters and setters must match the column's type exactly: an int getter fails on a long column
// even though both are 4 bytes.
TEST_F(RecordFieldsTest, TypedGettersAreStrict) {
  ASSERT_EQ(m_db->SetLong(F_LONG, -7), S_OK);
  ASSERT_EQ(m_db->SetInt64(F_INT64, -8), S_OK);
  LONG l = 0;
  INT i = 0;
  UINT u = 0;
  DWORD d = 0;
  INT64 i64 = 0;
  UINT64 u64 = 0;
  EXPECT_EQ(m_db->GetLong(F_LONG, &l), S_OK);
  EXPECT_EQ(l, -7);
  EXPECT_EQ(m_db->GetInt(F_INT, &i), S_OK);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(m_db->GetInt64(F_INT64, &i64), S_OK);
  EXPECT_EQ(i64, -8);
  struct Case {
    const char* what;
    HRESULT hr;
  } cases[] = {
      {"int getter on a long", m_db->GetInt(F_LONG, &i)},
      {"long getter on an int", m_db->GetLong(F_INT, &l)},
      {"unsigned getter on an int", m_db->GetUInt(F_INT, &u)},
      {"double-word getter on a long", m_db->GetDWord(F_LONG, &d)},
      {"unsigned 64-bit getter on a 64-bit", m_db->GetUInt64(F_INT64, &u64)},
      {"int getter on text", m_db->GetInt(F_TEXT, &i)},
      {"int setter on a long", m_db->SetInt(F_LONG, 1)},
      {"long setter on an int", m_db->SetLong(F_INT, 1)},
      {"text setter on an int", m_db->SetFieldString(F_INT, u"x", 1)},
      {"unknown field", m_db->GetInt(RECORD_FIELD::Column(0x99), &i)},
      {"unknown field setter", m_db->SetInt(RECORD_FIELD::Column(0x99), 1)},
  };
  // The case array is evaluated in order while it is being built, so its failing setters have
  // already run by this point. Each returns E_FAIL and changes nothing.
  for (const Case& c : cases) EXPECT_EQ(c.hr, E_FAIL) << c.what;
  EXPECT_EQ(m_db->GetInt(F_INT, nullptr), E_INVALIDARG);
  // The failed GetLong on the int column left `l` as it was.
  EXPECT_EQ(l, -7);
}

TEST_F(RecordFieldsTest, FieldsWithoutAValue) {
  INT64 value = 0;
  // The 64-bit field was never set in record 0, so it has no value and its getter fails.
  EXPECT_FALSE(m_db->HasField(F_INT64));
  EXPECT_EQ(m_db->GetInt64(F_INT64, &value), E_FAIL);
  EXPECT_TRUE(m_db->HasField(F_INT));
  ASSERT_EQ(m_db->RemoveField(F_INT), S_OK);
  EXPECT_FALSE(m_db->HasField(F_INT));
  INT i = 0;
  EXPECT_EQ(m_db->GetInt(F_INT, &i), E_FAIL);
  // An empty text is a value.
  ASSERT_EQ(m_db->SetFieldString(F_TEXT, u"", 0), S_OK);
  EXPECT_TRUE(m_db->HasField(F_TEXT));
  // The buffer is filled beforehand to show that a zero-length text writes nothing into it, not
  // even a terminator.
  WCHAR* buffer = new WCHAR[4]{u'k', u'e', u'e', u'p'};
  DWORD length = 4;
  ASSERT_EQ(m_db->GetFieldString(F_TEXT, &buffer, &length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer[0], u'k');  // left untouched
  delete[] buffer;
}

TEST_F(RecordFieldsTest, GetFieldStringReplacesASmallBuffer) {
  WCHAR* small = new WCHAR[2];
  WCHAR* buffer = small;
  DWORD capacity = 2;
  // "abc" needs 4 characters including the terminator, so a 2-character buffer is freed and a new
  // one is allocated. The length returned is 3, not the size of the new allocation.
  ASSERT_EQ(m_db->GetFieldString(F_TEXT, &buffer, &capacity), S_OK);
  EXPECT_NE(buffer, small);  // the small one was freed
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // A buffer with room for the text and its terminator is used as it is.
  WCHAR* roomy = buffer;
  // With 4 characters of room, the caller's buffer is filled in place.
  capacity = 4;
  ASSERT_EQ(m_db->GetFieldString(F_TEXT, &buffer, &capacity), S_OK);
  EXPECT_EQ(buffer, roomy);
  // A buffer handed back by GetFieldString belongs to the caller and is released with delete[].
  delete[] buffer;
  // Only the length.
  capacity = 0;
  ASSERT_EQ(m_db->GetFieldString(F_TEXT, nullptr, &capacity), S_OK);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(m_db->GetFieldString(F_TEXT, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(RecordFieldsTest, FixedTextEndsAtItsLastNonZeroCharacter) {
  const WCHAR text[5] = {u'a', u'b', u'c', 0, 0};
  // The column is 10 bytes, which is 5 characters. The text ends at the last non-zero character,
  // so its length is 3.
  ASSERT_EQ(m_db->SetFixedData(F_FIXED_TEXT, text, 10), S_OK);
  EXPECT_EQ(TextOf(m_db.Get(), F_FIXED_TEXT), u"abc");
  const WCHAR* pointer = nullptr;
  DWORD length = 0;
  ASSERT_EQ(m_db->GetFieldText(F_FIXED_TEXT, &pointer, &length), S_OK);
  EXPECT_EQ(length, 3u);
  // A shorter write leaves the rest of the field as it was.
  ASSERT_EQ(m_db->SetFixedData(F_FIXED_TEXT, u"x", 2), S_OK);
  EXPECT_EQ(TextOf(m_db.Get(), F_FIXED_TEXT), u"xbc");
  // 12 bytes are more than the column's 10 and are refused.
  EXPECT_EQ(m_db->SetFixedData(F_FIXED_TEXT, text, 12), E_FAIL);
  const WCHAR zeros[5] = {};
  ASSERT_EQ(m_db->SetFixedData(F_FIXED_TEXT, zeros, 10), S_OK);
  DWORD capacity = 0;
  ASSERT_EQ(m_db->GetFieldString(F_FIXED_TEXT, nullptr, &capacity), S_OK);
  // An all-zero fixed text reads as length 0.
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(m_db->SetFixedData(F_INT, text, 2), E_FAIL);
}

TEST_F(RecordFieldsTest, PointersIntoVariableDataAreNotOffered) {
  const WCHAR* text = nullptr;
  const BYTE* data = nullptr;
  DWORD size = 0;
  // Variable-length text gives no direct pointer (E_NOTIMPL), while a field of the wrong type
  // gives E_FAIL.
  EXPECT_EQ(m_db->GetFieldText(F_TEXT, &text, &size), E_NOTIMPL);
  EXPECT_EQ(m_db->GetBinaryPointer(F_TEXT, &data, &size), E_NOTIMPL);
  EXPECT_EQ(m_db->GetFieldText(F_INT, &text, &size), E_FAIL);
}

TEST_F(RecordFieldsTest, RawFieldData) {
  ASSERT_EQ(m_db->SetInt(F_INT, 0x04030201), S_OK);
  DWORD size = 0;
  // A null data pointer asks for the size only.
  ASSERT_EQ(m_db->GetFieldData(F_INT, nullptr, &size), S_OK);
  EXPECT_EQ(size, 4u);
  BYTE* allocated = nullptr;
  size = 0;
  ASSERT_EQ(m_db->GetFieldData(F_INT, &allocated, &size), S_OK);
  ASSERT_EQ(size, 4u);
  // The int 0x04030201 is stored least significant byte first, as 01 02 03 04, so the last byte is
  // 4.
  EXPECT_EQ(allocated[3], 4);
  delete[] allocated;
  BYTE two[2] = {};
  BYTE* partial = two;
  size = 2;
  // With a caller buffer of 2 bytes, only the first 2 bytes of the field are copied, and size
  // reports 2.
  ASSERT_EQ(m_db->GetFieldData(F_INT, &partial, &size), S_OK);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(two[1], 2);
  // A text field gives its bytes.
  BYTE* bytes = nullptr;
  size = 0;
  ASSERT_EQ(m_db->GetFieldData(F_TEXT, &bytes, &size), S_OK);
  // "abc" is 3 UTF-16 characters, which is 6 bytes, and 'b' starts at byte 2.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(bytes[2], 'b');
  delete[] bytes;
  EXPECT_EQ(m_db->GetFieldData(F_INT, &partial, nullptr), E_INVALIDARG);

  const BYTE five[5] = {};
  const BYTE raw[4] = {9, 0, 0, 0};
  // Raw data must fit the field: 5 bytes cannot go into a 4-byte int, and 0 bytes is an invalid
  // argument.
  EXPECT_EQ(m_db->SetFieldData(F_INT, five, 5), E_FAIL);
  EXPECT_EQ(m_db->SetFieldData(F_INT, raw, 0), E_INVALIDARG);
  ASSERT_EQ(m_db->SetFieldData(F_INT, raw, 4), S_OK);
  EXPECT_EQ(IntOf(m_db.Get(), 0), 9);
  // Four raw bytes form the two UTF-16 characters of "hi".
  ASSERT_EQ(m_db->SetFieldData(F_TEXT, "h\0i\0", 4), S_OK);
  EXPECT_EQ(TextOf(m_db.Get()), u"hi");
}

// A table of every fixed type in column order, set from the last field to the first: each
// setter writes its type's width at its field's offset and no byte of the next field.
TEST_F(RecordFieldsTest, TypedSettersWriteTheirTypesWidthAtTheFieldsOffset) {
  using testing_support::Le32;
  using testing_support::Le64;
  static const DB_RECT rect{-1, 2, -3, 4};
  static const DB_POINT point{-5, 6};
  static const DB_DOUBLE_POINT doublePoint{-0.5, 1.5};
  static const DB_DOUBLE_RECT doubleRect{4, 3, 2, 1};
  using Set = std::function<HRESULT(IDataBase*, RECORD_FIELD)>;
  struct Case {
    const char* what;
    BYTE type;
    WORD width;
    Set set;
    std::vector<BYTE> bytes;
  };
  // Each case gives the column type, its width in bytes, a setter and the exact bytes expected
  // back. The unsigned short case is written through SetFieldData.
  const std::vector<Case> cases = {
      {"byte", DB_TYPE_BYTE, 1, [](IDataBase* t, RECORD_FIELD f) { return t->SetByte(f, 0xAB); }, {0xAB}},
      {"short", DB_TYPE_SHORT, 2, [](IDataBase* t, RECORD_FIELD f) { return t->SetShort(f, -2); }, {0xFE, 0xFF}},
      {"unsigned short",
       DB_TYPE_USHORT,
       2,
       [](IDataBase* t, RECORD_FIELD f) { return t->SetFieldData(f, "\x34\x12", 2); },
       {0x34, 0x12}},
      {"int", DB_TYPE_INT, 4, [](IDataBase* t, RECORD_FIELD f) { return t->SetInt(f, -3); }, Le32({0xFFFFFFFDu})},
      {"unsigned", DB_TYPE_UINT, 4, [](IDataBase* t, RECORD_FIELD f) { return t->SetUInt(f, 0x01020304u); },
       Le32({0x01020304u})},
      {"long", DB_TYPE_LONG, 4, [](IDataBase* t, RECORD_FIELD f) { return t->SetLong(f, -5); }, Le32({0xFFFFFFFBu})},
      {"double word", DB_TYPE_DWORD, 4, [](IDataBase* t, RECORD_FIELD f) { return t->SetDWord(f, 0xA0B0C0D0u); },
       Le32({0xA0B0C0D0u})},
      {"point", DB_TYPE_POINT, 8, [](IDataBase* t, RECORD_FIELD f) { return t->SetPoint(f, &point); },
       Le32({0xFFFFFFFBu, 6})},
      {"double", DB_TYPE_DOUBLE, 8, [](IDataBase* t, RECORD_FIELD f) { return t->SetDouble(f, 2.5); },
       Le64({0x4004000000000000ull})},
      {"rectangle", DB_TYPE_RECT, 16, [](IDataBase* t, RECORD_FIELD f) { return t->SetRect(f, &rect); },
       Le32({0xFFFFFFFFu, 2, 0xFFFFFFFDu, 4})},
      {"32-bit value", DB_TYPE_VALUE32, 4, [](IDataBase* t, RECORD_FIELD f) { return t->SetValue32(f, 9); }, Le32({9})},
      {"8 characters",
       DB_TYPE_TEXT8,
       16,
       [](IDataBase* t, RECORD_FIELD f) { return t->SetText8(f, u"abcdefgh"); },
       {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0}},
      {"64-bit", DB_TYPE_INT64, 8, [](IDataBase* t, RECORD_FIELD f) { return t->SetInt64(f, -1); }, Le64({~0ull})},
      {"double point", DB_TYPE_DOUBLE_POINT, 16,
       [](IDataBase* t, RECORD_FIELD f) { return t->SetDoublePoint(f, &doublePoint); },
       Le64({0xBFE0000000000000ull, 0x3FF8000000000000ull})},
      {"double rectangle", DB_TYPE_DOUBLE_RECT, 32,
       [](IDataBase* t, RECORD_FIELD f) { return t->SetDoubleRect(f, &doubleRect); },
       Le64({0x4010000000000000ull, 0x4008000000000000ull, 0x4000000000000000ull, 0x3FF0000000000000ull})},
      {"unsigned 64-bit", DB_TYPE_UINT64, 8,
       [](IDataBase* t, RECORD_FIELD f) { return t->SetUInt64(f, 0x0102030405060708ull); },
       Le64({0x0102030405060708ull})},
  };
  // Fields get ids 0x40, 0x41 and so on, in the same order as the cases.
  const auto field = [](size_t i) { return RECORD_FIELD::Column(DWORD(0x40 + i)); };
  std::vector<DB_COLUMN_DESC> columns;
  // One column per case with the case's type and width. This builds a record in which every field
  // follows the one before.
  for (size_t i = 0; i < cases.size(); ++i) columns.push_back({WORD(0x40 + i), cases[i].type, cases[i].width, 0, 0});
  CreateTable(columns);
  ComPtr<CStreamStorageDataBase> table = OpenObject();
  DWORD record = 0;
  ASSERT_EQ(table->AppendRecord(&record), S_OK);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  // This runs from the last case down to 0. Each field after the current one is already set, so a
  // setter that wrote past its width would damage the next field's bytes and fail that field's
  // check.
  for (size_t i = cases.size(); i-- > 0;) EXPECT_EQ(cases[i].set(table.Get(), field(i)), S_OK) << cases[i].what;
  for (size_t i = 0; i < cases.size(); ++i) {
    // 32 bytes hold the widest case, the double rectangle. The size returned gives each field's
    // own width.
    BYTE buffer[32] = {};
    BYTE* bytes = buffer;
    DWORD size = sizeof(buffer);
    ASSERT_EQ(table->GetFieldData(field(i), &bytes, &size), S_OK) << cases[i].what;
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), cases[i].bytes) << cases[i].what;
  }
  EXPECT_EQ(table->SetShort(field(0), 1), E_FAIL);  // a byte field
  // Field 9 is the rectangle, and a null rectangle pointer is refused.
  EXPECT_EQ(table->SetRect(field(9), nullptr), E_INVALIDARG);
  // Field 11 holds 8 characters, and a 7-character text is refused.
  EXPECT_EQ(table->SetText8(field(11), u"abcdefg"), E_INVALIDARG);
}

// A point array whose bytes do not fit a DWORD is a wrong argument, refused before the field
// is looked for, by the table as by the exchange record.
TEST_F(RecordFieldsTest, PointArraysLongerThanALengthHoldsAreRefusedFirst) {
  // 0x20000000 points of 8 bytes, or 0x10000000 double points of 16 bytes, both come to 2^32
  // bytes, one more than a DWORD holds.
  const DB_POINT point{1, 2};
  const DB_DOUBLE_POINT doublePoint{1, 2};
  // This object is never moved, so it has no current record.
  ComPtr<CStreamStorageDataBase> noRecord = OpenObject();
  auto exchange = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  const struct {
    const char* what;
    HRESULT hr;
  } cases[] = {
      {"points", m_db->SetPoints(F_POINTS, &point, 0x20000000u)},
      {"points of an unknown field", m_db->SetPoints(RECORD_FIELD::Column(0x99), &point, 0x20000000u)},
      {"double points of a point field", m_db->SetDoublePoints(F_POINTS, &doublePoint, 0x10000000u)},
      {"points without a current record", noRecord->SetPoints(F_POINTS, &point, 0x20000000u)},
      {"record's points", exchange->SetPoints(F_POINTS, &point, 0x20000000u)},
      {"record's double points", exchange->SetDoublePoints(F_POINTS, &doublePoint, 0x10000000u)},
  };
  // Because the size check comes first, even an unknown field, a wrong type or no current record
  // gives E_INVALIDARG and not E_FAIL.
  for (const auto& c : cases) EXPECT_EQ(c.hr, E_INVALIDARG) << c.what;
  EXPECT_FALSE(m_db->HasField(F_POINTS));
  // The refused calls stored nothing on either object.
  EXPECT_EQ(exchange->GetFieldCount(), 0u);
}

TEST_F(RecordFieldsTest, MoveToOrigins) {
  // This leaves 5 records, numbered 0 to 4, with record 4 current.
  for (INT i = 1; i < 5; ++i) AppendFilled(m_db.Get(), 10 + i, u"x");
  struct Case {
    DWORD origin;
    LONG position;
    HRESULT hr;
    DWORD current;
  } cases[] = {
      {DB_MOVE_END, -1, S_OK, 3},         // count + 2 * position
      {DB_MOVE_END, 0, E_INVALIDARG, 3},
      {DB_MOVE_CURRENT, -2, S_OK, 1},
      {DB_MOVE_CURRENT, 4, E_INVALIDARG, 1},
      {DB_MOVE_BEGIN, 4, S_OK, 4},
      {DB_MOVE_BEGIN, 5, E_INVALIDARG, 4},
      {DB_MOVE_BEGIN, -1, E_INVALIDARG, 4},
      {3, 0, E_INVALIDARG, 4},
  };
  // Each case starts where the previous one left off, and a failed move keeps the current record.
  // END -1 gives 5 + 2 × (-1) = 3, CURRENT -2 from 3 gives 1, CURRENT 4 from 1 would reach 5, past
  // the last record.
  for (const Case& c : cases) {
    EXPECT_EQ(m_db->MoveTo(c.origin, c.position), c.hr) << c.origin << " " << c.position;
    DWORD current = 99;
    ASSERT_EQ(m_db->GetCurrentRecord(&current), S_OK);
    EXPECT_EQ(current, c.current) << c.origin << " " << c.position;
  }
  EXPECT_EQ(m_db->GetCurrentRecord(nullptr), E_INVALIDARG);
}

TEST_F(RecordFieldsTest, ReadRecordCopiesTheFieldsThatHaveValues) {
  ASSERT_EQ(m_db->SetLong(F_LONG, 5), S_OK);
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  // Id 0x99 has no column and F_INT64 has no value in record 0, so both are skipped and 3 fields
  // are copied.
  const DWORD ids[] = {F_TEXT, 0x99, F_INT64, F_LONG, F_INT};
  ASSERT_EQ(m_db->ReadRecord(0, ids, 5, record.Get()), S_OK);
  EXPECT_EQ(record->GetRecordNumber(), 0u);
  ASSERT_EQ(record->GetFieldCount(), 3u);  // no 0x99 column, no 64-bit value
  WORD id = 0;
  // The first field copied is F_TEXT, the first id asked for.
  ASSERT_EQ(record->GetFieldId(0, &id), S_OK);
  EXPECT_EQ(id, F_TEXT);
  const WCHAR* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(record->GetString(F_TEXT, &text, &length), S_OK);
  EXPECT_EQ(std::u16string(text, length), u"abc");
  LONG l = 0;
  ASSERT_EQ(record->GetLong(F_LONG, &l), S_OK);
  EXPECT_EQ(l, 5);
  // Only record 0 exists in this table.
  EXPECT_EQ(m_db->ReadRecord(1, ids, 5, record.Get()), E_UNEXPECTED);
  EXPECT_EQ(m_db->ReadRecord(0, nullptr, 5, record.Get()), E_INVALIDARG);
}

TEST_F(RecordFieldsTest, WriteRecordFillsAndSavesOneRecord) {
  AppendFilled(m_db.Get(), 2, u"second");
  // The table is flushed first, so an unmodified state after WriteRecord shows that WriteRecord
  // itself saved.
  ASSERT_EQ(m_db->Flush(), S_OK);
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetInt(F_INT, 50), S_OK);
  ASSERT_EQ(record->SetString(F_TEXT, u"written", 7), S_OK);
  ASSERT_EQ(record->SetInt(RECORD_FIELD::Column(0x99), 1), S_OK);  // no such column: skipped
  // Null ids with a count of 0 write every field the record holds, leaving out those that have no
  // column.
  ASSERT_EQ(m_db->WriteRecord(0, nullptr, 0, record.Get(), FALSE), S_OK);
  EXPECT_FALSE(m_db->IsModified());  // saved
  // A new object on the same table stream reads the saved values.
  auto reader = OpenObject();
  EXPECT_EQ(IntOf(reader.Get(), 0), 50);
  EXPECT_EQ(TextOf(reader.Get()), u"written");
  // Releases the reader before the table is written again.
  reader = nullptr;

  // Type mismatch stops the write.
  auto wrong = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(wrong->SetLong(F_INT, 1), S_OK);
  // F_INT holds a long in this record, which does not match the int column, so nothing is written.
  EXPECT_EQ(m_db->WriteRecord(0, nullptr, 0, wrong.Get(), FALSE), E_FAIL);
  // Only records 0 and 1 exist, so record 2 is out of range. A null id list with a non-zero count
  // is refused as well.
  EXPECT_EQ(m_db->WriteRecord(2, nullptr, 0, record.Get(), FALSE), E_INVALIDARG);
  EXPECT_EQ(m_db->WriteRecord(0, nullptr, 2, record.Get(), FALSE), E_INVALIDARG);
  EXPECT_EQ(m_db->WriteRecord(0, nullptr, 0, nullptr, FALSE), E_INVALIDARG);
}

TEST_F(RecordFieldsTest, WriteRecordRemovesMissingFieldsOfTheWrittenRecordOnly) {
  AppendFilled(m_db.Get(), 2, u"second");
  ASSERT_EQ(m_db->MoveTo(DB_MOVE_BEGIN, 1), S_OK);  // record 1 is current
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetInt(F_INT, 60), S_OK);
  const DWORD ids[] = {F_INT, F_TEXT};
  // Record 0 is written even though record 1 is current. With the flag set, F_TEXT is listed but
  // missing from the record, so it is removed from record 0.
  ASSERT_EQ(m_db->WriteRecord(0, ids, 2, record.Get(), TRUE), S_OK);
  // IntOf moves the current record, so each HasField or TextOf call reads the record that the
  // IntOf just before it moved to.
  EXPECT_EQ(IntOf(m_db.Get(), 0), 60);
  EXPECT_FALSE(m_db->HasField(F_TEXT));  // cleared in record 0
  EXPECT_EQ(IntOf(m_db.Get(), 1), 2);
  EXPECT_EQ(TextOf(m_db.Get()), u"second");  // record 1 untouched

  // Without the flag a missing field stays.
  ASSERT_EQ(m_db->WriteRecord(1, ids, 2, record.Get(), FALSE), S_OK);
  EXPECT_EQ(IntOf(m_db.Get(), 1), 60);
  EXPECT_EQ(TextOf(m_db.Get()), u"second");
}

TEST_F(RecordFieldsTest, RecordsTravelBetweenTables) {
  ASSERT_EQ(m_db->SetLong(F_LONG, -3), S_OK);
  const DWORD* ids = nullptr;
  DWORD count = 0;
  // Gets the table's list of column ids and its length, used to read the whole record.
  ASSERT_EQ(m_db->GetFieldIds(&ids, &count), S_OK);
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(m_db->ReadRecord(0, ids, count, record.Get()), S_OK);

  auto copyStream = MemoryStreamStorage::NewStream();
  const auto columns = MixedColumns();
  // A second table with the same columns is made in the same m_storage, with index 1 instead of
  // the fixture's 0.
  ASSERT_EQ(CreateTableStream(&m_storage, columns.data(), copyStream.Get(), DWORD(columns.size()), 1), S_OK);
  auto copy = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
  ASSERT_EQ(OpenTable(&m_storage, copy.Get(), copyStream.Get()), S_OK);
  DWORD number = 0;
  // The copy needs a record of its own, made current, before WriteRecord can fill it.
  ASSERT_EQ(copy->AppendRecord(&number), S_OK);
  ASSERT_EQ(copy->MoveTo(DB_MOVE_BEGIN, LONG(number)), S_OK);
  ASSERT_EQ(copy->WriteRecord(number, nullptr, 0, record.Get(), FALSE), S_OK);
  EXPECT_EQ(IntOf(copy.Get(), 0), 1);
  EXPECT_EQ(TextOf(copy.Get()), u"abc");
  LONG l = 0;
  ASSERT_EQ(copy->GetLong(F_LONG, &l), S_OK);
  EXPECT_EQ(l, -3);
  // The source never had a 64-bit value, so the record carried none and the copy has none.
  EXPECT_FALSE(copy->HasField(F_INT64));
}

}  // namespace
}  // namespace record_tables
