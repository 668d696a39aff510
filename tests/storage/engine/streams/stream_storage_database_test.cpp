/*
 * Exercises the stream-storage record table on in-memory streams through the RecordTableTest
 * fixture, whose CreateTable lays a table out in a table stream and whose OpenObject opens a
 * CStreamStorageDataBase on it. The table stream holds a header of words and one 15-byte
 * descriptor per column. Record bytes go to a record stream and texts and points go to a
 * variable-data stream, both made by the fixture's storage. Several objects may share one table,
 * and each starts from the counts the others left in the header. A current record holds unsaved
 * edits until a move, a flush or a release saves it.
 */
#include "storage/engine/streams/stream_storage_database.h"

#include "tests/storage/engine/streams/record_table_fixture.h"

namespace record_tables {
namespace {

// An empty subclass gives these tests their own suite name over the shared fixture.
class StreamTableTest : public RecordTableTest {};

TEST_F(StreamTableTest, NewTableStreamLayout) {
  CreateTable(SmallColumns(), 7);
  IBasicStream* table = m_tableStream.Get();
  // 105 bytes for three columns: a 60-byte header, since descriptors start at offset 60, plus 3
  // descriptors of 15 bytes.
  ASSERT_EQ(table->GetLength(), 105u);
  const BYTE* tag = table->GetBuffer(0, 16);
  EXPECT_EQ(std::memcmp(tag, "DATABASESTREAMS\0", 16), 0);
  EXPECT_EQ(WordAt(table, 16), 0u);
  EXPECT_EQ(WordAt(table, 20), 7u);   // index
  EXPECT_EQ(WordAt(table, 24), 0u);   // size word
  EXPECT_EQ(WordAt(table, 32), 3u);   // columns
  EXPECT_EQ(WordAt(table, 40), 0u);   // records
  // 21 = one bitmap byte, 4 for the int at 1, an 8-byte text slot at 5 and 8 for the 64-bit value
  // at 13.
  EXPECT_EQ(WordAt(table, 44), 21u);  // record length
  EXPECT_EQ(WordAt(table, 52), 0u);   // first record number
  // The record stream is made first, the variable-data stream second.
  EXPECT_EQ(WordAt(table, 56), 0u);
  // Offset 56 holds the record stream's number (0) and offset 36 holds the variable-data stream's
  // number (1).
  EXPECT_EQ(WordAt(table, 36), 1u);
  // Second descriptor: id 0x11, type 6, width 0, reserved, sub-id 0, offset 5.
  const BYTE expected[15] = {0x11, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
  // The second descriptor begins at 60 + 15 = 75.
  EXPECT_EQ(std::memcmp(table->GetBuffer(75, 15), expected, 15), 0);

  auto db = OpenObject();
  EXPECT_EQ(db->GetIndex(), 7u);
  EXPECT_EQ(db->GetRecordCount(), 0u);
  EXPECT_EQ(db->GetDataSize(), 0u);
  const DB_COLUMN_DESC* columns = nullptr;
  DWORD count = 0;
  ASSERT_EQ(db->GetFieldDescriptors(&columns, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(BYTE(columns[2].bType), DB_TYPE_INT64);
  const DWORD* ids = nullptr;
  ASSERT_EQ(db->GetFieldIds(&ids, &count), S_OK);
  EXPECT_EQ(ids[1], DWORD(F_TEXT));
  const DWORD* again = nullptr;
  // A second call hands back the same array, so the ids are held by the object and not copied per
  // call.
  ASSERT_EQ(db->GetFieldIds(&again, &count), S_OK);
  EXPECT_EQ(again, ids);
}

TEST_F(StreamTableTest, CreateRefusesBadArguments) {
  auto columns = SmallColumns();
  auto stream = MemoryStreamStorage::NewStream();
  // A zero column count, a null storage and a null table stream are each refused as bad arguments.
  EXPECT_EQ(CreateTableStream(&m_storage, columns.data(), stream.Get(), 0, 0), E_INVALIDARG);
  EXPECT_EQ(CreateTableStream(nullptr, columns.data(), stream.Get(), 3, 0), E_INVALIDARG);
  EXPECT_EQ(CreateTableStream(&m_storage, columns.data(), nullptr, 3, 0), E_INVALIDARG);
  columns[1].bType = 22;
  // An unknown column type fails the create.
  EXPECT_EQ(CreateTableStream(&m_storage, columns.data(), stream.Get(), 3, 0), E_FAIL);
  columns[1].bType = DB_TYPE_STRING;
  m_storage.m_failCreate = true;
  EXPECT_EQ(CreateTableStream(&m_storage, columns.data(), stream.Get(), 3, 0), E_FAIL);
  // None of the failed creates wrote a header into the stream.
  EXPECT_EQ(stream->GetLength(), 0u);
}

TEST_F(StreamTableTest, OpenIgnoresTheTagButRefusesBrokenLayouts) {
  CreateTable(SmallColumns());
  // The tag's first byte is overwritten, yet the table still opens.
  m_tableStream->GetBuffer(0, 1)[0] = 'X';
  auto db = OpenObject();
  EXPECT_EQ(db->GetRecordCount(), 0u);
  db = nullptr;

  struct Case {
    const char* what;
    DWORD offset;
    DWORD value;
  } cases[] = {
      {"record length that does not hold the fields", 44, 20},
      {"field offset outside the record", 60 + 15 + 11, 400},
      {"column count beyond the stream", 32, 1000},
      {"unknown record stream", 56, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateTable(SmallColumns());
    BYTE* p = m_tableStream->GetBuffer(c.offset, 4);
    // Each case patches one little-endian word of a freshly created table. 60 + 15 + 11 is the
    // offset word of the second descriptor.
    for (int i = 0; i < 4; ++i) p[i] = BYTE(c.value >> (8 * i));
    auto table = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    EXPECT_NE(OpenTable(&m_storage, table.Get(), m_tableStream.Get()), S_OK);
    // A refused open leaves the object with no records and no field to read.
    EXPECT_EQ(table->GetRecordCount(), 0u);
    INT value = 0;
    EXPECT_NE(table->GetInt(F_INT, &value), S_OK);
  }
  // A null database object is a bad argument even with a good stream.
  EXPECT_EQ(OpenTable(&m_storage, nullptr, m_tableStream.Get()), E_INVALIDARG);
}

TEST_F(StreamTableTest, AppendKeepsTheCurrentRecord) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  DWORD current = 99;
  ASSERT_EQ(db->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 0u);  // no current record answers the first number

  DWORD number = 99;
  ASSERT_EQ(db->AppendRecord(&number), S_OK);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(db->SetInt(F_INT, 10), S_OK);  // record 0 became current
  ASSERT_EQ(db->AppendRecord(&number), S_OK);
  EXPECT_EQ(number, 1u);
  ASSERT_EQ(db->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(db->GetRecordCount(), 2u);
  EXPECT_EQ(db->GetDataSize(), 0u);  // appending leaves the size word
  // The header reached the stream at once.
  EXPECT_EQ(WordAt(m_tableStream.Get(), 40), 2u);
  // Two records of 21 bytes give 42.
  EXPECT_EQ(RecordStream()->GetLength(), 42u);
}

TEST_F(StreamTableTest, InsertMovesLaterRecordsUpAndMakesTheNewOneCurrent) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  for (INT i = 0; i < 3; ++i) AppendFilled(db.Get(), 100 + i, u"r" + std::u16string(1, char16_t(u'0' + i)));

  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetInt(F_INT, 7), S_OK);
  ASSERT_EQ(record->SetString(F_TEXT, u"new", 3), S_OK);
  // Inserting at 0 shifts the three appended records up one, so the ints read 7, 100, 101, 102.
  ASSERT_EQ(db->InsertRecord(0, record.Get()), S_OK);
  DWORD current = 99;
  ASSERT_EQ(db->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 0u);
  EXPECT_EQ(TextOf(db.Get()), u"new");
  EXPECT_EQ(db->GetRecordCount(), 4u);
  // An insert adds one record length (21) to the size word, while appends leave it at 0.
  EXPECT_EQ(db->GetDataSize(), 21u);
  const INT expected[] = {7, 100, 101, 102};
  for (DWORD r = 0; r < 4; ++r) EXPECT_EQ(IntOf(db.Get(), r), expected[r]) << r;
  // IntOf left record 3 current, which now holds the old third record, "r2".
  EXPECT_EQ(TextOf(db.Get()), u"r2");

  // At the record count it appends.
  ASSERT_EQ(db->InsertRecord(4, record.Get()), S_OK);
  ASSERT_EQ(db->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 4u);
  EXPECT_EQ(IntOf(db.Get(), 4), 7);
  // With 5 records, 5 is the last allowed position, so 6 is refused.
  EXPECT_EQ(db->InsertRecord(6, record.Get()), E_INVALIDARG);
  EXPECT_EQ(db->InsertRecord(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(db->GetRecordCount(), 5u);
}

TEST_F(StreamTableTest, InsertMovesRecordsAcrossManyChunks) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  const INT count = 600;  // 12600 bytes of records: several 4096-byte pieces
  for (INT i = 0; i < count; ++i) {
    DWORD r = 0;
    ASSERT_EQ(db->AppendRecord(&r), S_OK);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    ASSERT_EQ(db->SetInt(F_INT, i), S_OK);
  }
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetInt(F_INT, -1), S_OK);
  ASSERT_EQ(db->InsertRecord(5, record.Get()), S_OK);
  ASSERT_EQ(db->DeleteRecord(0), S_OK);
  for (INT r = 0; r < count; ++r) {
    // After inserting -1 at 5 and deleting 0, position 3 holds the old 4, position 4 holds -1, and
    // position 5 again holds 5.
    const INT want = r < 4 ? r + 1 : r == 4 ? -1 : r;
    ASSERT_EQ(IntOf(db.Get(), DWORD(r)), want) << r;
  }
}

TEST_F(StreamTableTest, DeleteKeepsTheRightCurrentRecord) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  for (INT i = 0; i < 4; ++i) AppendFilled(db.Get(), i, u"t");

  // An earlier record goes: the current one (3) is now number 2, unsaved edits included.
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 3), S_OK);
  ASSERT_EQ(db->SetInt(F_INT, 33), S_OK);
  // Record 3 becomes number 2 and keeps its unsaved 33, giving 0, 2, 33.
  ASSERT_EQ(db->DeleteRecord(1), S_OK);
  DWORD current = 99;
  ASSERT_EQ(db->GetCurrentRecord(&current), S_OK);
  EXPECT_EQ(current, 2u);
  EXPECT_EQ(db->GetRecordCount(), 3u);
  // Subtracting 21 from a size word of 0 wraps the DWORD.
  EXPECT_EQ(db->GetDataSize(), DWORD(0) - 21u);  // the size word counts down from 0
  const INT expected[] = {0, 2, 33};
  for (DWORD r = 0; r < 3; ++r) EXPECT_EQ(IntOf(db.Get(), r), expected[r]) << r;

  // The current record goes: none is current, and its unsaved edit is dropped.
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  ASSERT_EQ(db->SetInt(F_INT, 77), S_OK);
  // Record 1 held the 33-record's predecessor. Deleting the current record discards the 77, and
  // record 1 afterwards holds 33.
  ASSERT_EQ(db->DeleteRecord(1), S_OK);
  EXPECT_FALSE(db->IsModified());
  INT value = 0;
  EXPECT_EQ(db->GetInt(F_INT, &value), E_UNEXPECTED);
  EXPECT_EQ(db->Flush(), S_OK);
  EXPECT_EQ(IntOf(db.Get(), 0), 0);
  EXPECT_EQ(IntOf(db.Get(), 1), 33);
  // Only 2 records remain, so 2 is out of range.
  EXPECT_EQ(db->DeleteRecord(2), E_INVALIDARG);
}

// Every way of losing the current record leaves getters and setters refusing, and no
// write reaches a record.
TEST_F(StreamTableTest, NoCurrentRecordRefusesReadsAndWrites) {
  enum Way { kEmpty, kDeleted, kRemovedAll };
  for (Way way : {kEmpty, kDeleted, kRemovedAll}) {
    SCOPED_TRACE(int(way));
    CreateTable(SmallColumns());
    auto db = OpenObject();
    if (way != kEmpty) {
      AppendFilled(db.Get(), 5, u"kept");
      ASSERT_EQ(db->Flush(), S_OK);
      // Either deleting the only record or removing all records leaves no current record.
      ASSERT_EQ(way == kDeleted ? db->DeleteRecord(0) : db->RemoveAll(), S_OK);
    }
    const uint64_t recordBytes = RecordStream()->GetLength();
    INT value = 0;
    WCHAR* text = nullptr;
    DWORD length = 0;
    EXPECT_EQ(db->GetInt(F_INT, &value), E_UNEXPECTED);
    EXPECT_EQ(db->GetFieldString(F_TEXT, &text, &length), E_UNEXPECTED);
    EXPECT_EQ(db->SetInt(F_INT, 1), E_UNEXPECTED);
    EXPECT_EQ(db->SetFieldString(F_TEXT, u"x", 1), E_UNEXPECTED);
    EXPECT_EQ(db->SetFieldData(F_INT, &value, 4), E_UNEXPECTED);
    EXPECT_EQ(db->RemoveField(F_INT), E_UNEXPECTED);
    // The field lookup comes first: an unknown field gets E_FAIL rather than E_UNEXPECTED.
    EXPECT_EQ(db->GetInt(RECORD_FIELD::Column(0x77), &value), E_FAIL);  // an unknown field is still unknown
    EXPECT_FALSE(db->HasField(F_INT));
    EXPECT_FALSE(db->IsModified());
    EXPECT_FALSE(db->IsRecordMarked());
    EXPECT_EQ(db->SaveRecord(DWORD(-1)), E_FAIL);
    EXPECT_EQ(db->Flush(), S_OK);
    db = nullptr;
    EXPECT_EQ(RecordStream()->GetLength(), recordBytes);
    // A delete leaves the 8 bytes of "kept" in the variable-data stream, RemoveAll empties it, and
    // the empty table never wrote there.
    EXPECT_EQ(VarStream()->GetLength(), way == kDeleted ? 8u : 0u);
  }
}

TEST_F(StreamTableTest, RemoveAllEmptiesBothDataStreams) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  AppendFilled(db.Get(), 1, u"one");
  AppendFilled(db.Get(), 2, u"two");
  ASSERT_EQ(db->RemoveAll(), S_OK);
  EXPECT_EQ(db->GetRecordCount(), 0u);
  // RemoveAll writes 101 into the size word and 0 into the record count in the header.
  EXPECT_EQ(db->GetDataSize(), 101u);
  EXPECT_EQ(WordAt(m_tableStream.Get(), 24), 101u);
  EXPECT_EQ(WordAt(m_tableStream.Get(), 40), 0u);
  EXPECT_EQ(RecordStream()->GetLength(), 0u);
  EXPECT_EQ(VarStream()->GetLength(), 0u);
  // No record 0 exists until something is appended again.
  EXPECT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), E_INVALIDARG);
  // The table is usable again.
  AppendFilled(db.Get(), 3, u"three");
  EXPECT_EQ(IntOf(db.Get(), 0), 3);
}

TEST_F(StreamTableTest, TwoObjectsOnOneTableBothAppend) {
  CreateTable(SmallColumns());
  auto first = OpenObject();
  auto second = OpenObject();
  const DWORD a = AppendFilled(first.Get(), 1, u"from first");
  // The second object sees the first object's append, so its record is numbered 1.
  const DWORD b = AppendFilled(second.Get(), 2, u"from second");
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  ASSERT_EQ(first->Flush(), S_OK);
  ASSERT_EQ(second->Flush(), S_OK);
  // A delete and an insert by one object start from the other's count too.
  ASSERT_EQ(first->DeleteRecord(0), S_OK);
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetInt(F_INT, 3), S_OK);
  // The insert at 1 starts from the count after the other object's delete, so the table ends up as
  // [2 "from second", 3].
  ASSERT_EQ(second->InsertRecord(1, record.Get()), S_OK);
  first = nullptr;
  second = nullptr;

  auto reader = OpenObject();
  ASSERT_EQ(reader->GetRecordCount(), 2u);
  EXPECT_EQ(IntOf(reader.Get(), 0), 2);
  EXPECT_EQ(TextOf(reader.Get()), u"from second");
  EXPECT_EQ(IntOf(reader.Get(), 1), 3);
}

TEST_F(StreamTableTest, VariableTextShrinksInPlaceAndGrowsAtTheEnd) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  AppendFilled(db.Get(), 1, u"hello");  // 10 bytes at 0
  AppendFilled(db.Get(), 2, u"abc");    // 6 bytes at 10
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  ASSERT_EQ(db->SetFieldString(F_TEXT, u"hi", 2), S_OK);
  // "hi" takes 4 bytes and fits the 10-byte place of "hello", so the stream stays at 10 + 6 = 16.
  EXPECT_EQ(VarStream()->GetLength(), 16u);  // rewritten in place
  EXPECT_EQ(TextOf(db.Get()), u"hi");
  ASSERT_EQ(db->SetFieldString(F_TEXT, u"a longer text", 13), S_OK);
  // 13 characters are 26 bytes, written at the old end 16, giving 42.
  EXPECT_EQ(VarStream()->GetLength(), 42u);  // moved to the end
  ASSERT_EQ(db->Flush(), S_OK);
  // The slot of record 0 (offset 5 in the record) points at the end now.
  EXPECT_EQ(WordAt(RecordStream(), 5), 16u);
  EXPECT_EQ(WordAt(RecordStream(), 9), 26u);
  EXPECT_EQ(WordAt(RecordStream(), 21 + 5), 10u);
  db = nullptr;

  auto reader = OpenObject();
  EXPECT_EQ(TextOf(reader.Get()), u"a longer text");
  ASSERT_EQ(reader->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  EXPECT_EQ(TextOf(reader.Get()), u"abc");
}

TEST_F(StreamTableTest, MarksReachTheFileWithTheRecord) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  AppendFilled(db.Get(), 1, u"a");
  AppendFilled(db.Get(), 2, u"b");
  ASSERT_EQ(db->Flush(), S_OK);
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  // Marking the current record answers S_FALSE and changes only memory.
  EXPECT_EQ(db->MarkRecord(1), S_FALSE);  // already current
  EXPECT_TRUE(db->IsRecordMarked());
  // Record 1's bitmap byte is at 21; 0x08 is its mark bit, just past the three field bits.
  EXPECT_EQ(RecordStream()->GetBuffer(21, 1)[0] & 0x08, 0);  // memory only
  // Loading record 0 saves record 1 with its mark and makes record 0 current and marked.
  EXPECT_EQ(db->MarkRecord(0), S_OK);  // loading record 0 saves record 1
  EXPECT_EQ(RecordStream()->GetBuffer(21, 1)[0] & 0x08, 0x08);
  EXPECT_EQ(db->UnmarkRecord(1), S_OK);
  EXPECT_FALSE(db->IsRecordMarked());
  // Only records 0 and 1 exist.
  EXPECT_EQ(db->MarkRecord(2), E_INVALIDARG);
  ASSERT_EQ(db->Flush(), S_OK);
  EXPECT_EQ(RecordStream()->GetBuffer(21, 1)[0] & 0x08, 0);
  EXPECT_EQ(RecordStream()->GetBuffer(0, 1)[0] & 0x08, 0x08);
  EXPECT_EQ(db->SortRecords(nullptr, 0, 0), E_NOTIMPL);
  EXPECT_EQ(db->Reserved2(), E_NOTIMPL);
}

TEST_F(StreamTableTest, ValuesSurviveClosingAndReopening) {
  CreateTable(MixedColumns(), 3);
  {
    auto db = OpenObject();
    AppendFilled(db.Get(), -42, u"persisted");
    ASSERT_EQ(db->SetInt64(F_INT64, 0x123456789ALL), S_OK);
    const DB_POINT points[] = {{1, -1}, {2, -2}};
    ASSERT_EQ(db->SetPoints(F_POINTS, points, 2), S_OK);
    // Closing saves the modified current record.
  }
  auto db = OpenObject();
  ASSERT_EQ(db->GetRecordCount(), 1u);
  INT64 big = 0;
  EXPECT_EQ(IntOf(db.Get(), 0), -42);
  EXPECT_EQ(TextOf(db.Get()), u"persisted");
  ASSERT_EQ(db->GetInt64(F_INT64, &big), S_OK);
  EXPECT_EQ(big, 0x123456789ALL);
  DB_POINT* points = nullptr;
  DWORD count = 0;
  ASSERT_EQ(db->GetPoints(F_POINTS, &points, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(points[1].y, -2);
  // The points buffer is freed as a byte array.
  delete[] reinterpret_cast<BYTE*>(points);
  // F_LONG was never set, so the reopened record has no such field.
  EXPECT_FALSE(db->HasField(F_LONG));
}

// One record of the mixed table as it lies in the record stream: a one-byte bitmap
// (fields 0-5, mark bit 6), then each field at its offset, little-endian, the variable
// fields as {position, length} in the variable-data stream.
TEST_F(StreamTableTest, RecordBytesInTheRecordStream) {
  CreateTable(MixedColumns());
  auto db = OpenObject();
  AppendFilled(db.Get(), -2, u"ab");  // text: 4 bytes at 0
  ASSERT_EQ(db->SetInt64(F_INT64, 0x0102030405060708LL), S_OK);
  const WCHAR fixed[] = u"xyz";
  ASSERT_EQ(db->SetFixedData(F_FIXED_TEXT, fixed, 6), S_OK);
  const DB_POINT points[] = {{1, 2}};
  ASSERT_EQ(db->SetPoints(F_POINTS, points, 1), S_OK);  // 8 bytes at 4
  // Marking the current record sets the bit that the bitmap byte below includes.
  ASSERT_EQ(db->MarkRecord(0), S_FALSE);
  ASSERT_EQ(db->Flush(), S_OK);

  const BYTE expected[43] = {
      0x77,                                            // fields 0, 1, 2, 4, 5 and the mark
      0xFE, 0xFF, 0xFF, 0xFF,                          // int -2 at 1
      0, 0, 0, 0, 4, 0, 0, 0,                          // text slot at 5
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // 64-bit at 13
      0, 0, 0, 0,                                      // long at 21, no value
      'x', 0, 'y', 0, 'z', 0, 0, 0, 0, 0,              // fixed text of 10 bytes at 25
      4, 0, 0, 0, 8, 0, 0, 0,                          // points slot at 35
  };
  // 43 bytes: the points slot at 35 plus its 8 bytes.
  ASSERT_EQ(RecordStream()->GetLength(), sizeof(expected));
  EXPECT_EQ(std::memcmp(RecordStream()->GetBuffer(0, sizeof(expected)), expected, sizeof(expected)), 0);
  // The text sits at 0 and the point at 4, matching the two slots above.
  const BYTE variable[12] = {'a', 0, 'b', 0, 1, 0, 0, 0, 2, 0, 0, 0};
  ASSERT_EQ(VarStream()->GetLength(), sizeof(variable));
  EXPECT_EQ(std::memcmp(VarStream()->GetBuffer(0, sizeof(variable)), variable, sizeof(variable)), 0);
}

// A flush whose writes fail says so, and the record stays unsaved for the next one.
TEST_F(StreamTableTest, AFlushThatCannotWriteSaysSoAndTheNextOneSaves) {
  CreateTable(SmallColumns());
  auto table = OpenObject();
  AppendFilled(table.Get(), 7, u"seven");
  m_storage.m_refuseWrites = true;
  EXPECT_EQ(table->Flush(), E_FAIL);
  m_storage.m_refuseWrites = false;
  EXPECT_EQ(table->Flush(), S_OK);
  auto reader = OpenObject();
  EXPECT_EQ(reader->GetRecordCount(), 1u);
  EXPECT_EQ(IntOf(reader.Get(), 0), 7);
  EXPECT_EQ(TextOf(reader.Get()), u"seven");
}

TEST_F(StreamTableTest, QueryInterfaceHandsOutOnePointer) {
  CreateTable(SmallColumns());
  auto db = OpenObject();
  IDataBase* full = nullptr;
  IDataBaseReadOnly* readOnly = nullptr;
  ASSERT_EQ(db->QueryInterface(IID_IDataBase, reinterpret_cast<void**>(&full)), S_OK);
  ASSERT_EQ(db->QueryInterface(IID_IDataBaseReadOnly, reinterpret_cast<void**>(&readOnly)), S_OK);
  // Both interfaces come back as the same address.
  EXPECT_EQ(static_cast<void*>(full), static_cast<void*>(readOnly));
  full->Release();
  readOnly->Release();
  void* out = nullptr;
  EXPECT_EQ(db->QueryInterface(IID_IDataBaseRecord, &out), E_NOINTERFACE);
  // A null out-pointer is refused before any interface lookup.
  EXPECT_EQ(db->QueryInterface(IID_IDataBase, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace record_tables
