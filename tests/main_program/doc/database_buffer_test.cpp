/*
 * Exercises the in-memory table CDataBaseBuffer, the proxy CLocalDataBase that wraps it,
 * FormatColumnValue and the read-run lock. Every table from MakeTable has an int column 0x10 of 4
 * bytes and a variable-length string column 0x11. Field reads and writes go through the table's
 * current record, so Fill makes each appended record current before setting it, and IntAt moves
 * the cursor, which is why tests read the current record before calling it. The read-run test
 * starts a helper thread that reads the table and reports when it is done, to show a run keeps it
 * waiting.
 */
#include "main_program/doc/database_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/db/database_read_run.h"
#include "common/db/database_record.h"
#include "main_program/csv/column_format.h"
#include "main_program/doc/local_database.h"

namespace {

// The tables under test carry columns of their own, no record fields.
constexpr RECORD_FIELD Column(DWORD id) { return RECORD_FIELD::Column(id); }

using platform::ComPtr;

// Each descriptor gives id, type and width followed by two zero fields; the string column has
// width 0, as every variable-length column in these tests does.
constexpr DB_COLUMN_DESC kColumns[] = {
    {0x10, DB_TYPE_INT, 4, 0, 0},
    {0x11, DB_TYPE_STRING, 0, 0, 0},
};

// A failed InitColumns is reported but the table is still returned, so later assertions fail
// instead of this helper.
ComPtr<CDataBaseBuffer> MakeTable() {
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  EXPECT_EQ(table->InitColumns(2, kColumns), S_OK);
  return table;
}

// Appends records whose int field is their number and whose text is "r<number>".
void Fill(CDataBaseBuffer* table, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    DWORD record = 0;
    // AppendRecord reports the new record's number, which is then made current because the Set
    // calls write to the current record.
    ASSERT_EQ(table->AppendRecord(&record), S_OK);
    ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(table->SetInt(Column(0x10), INT(i)), S_OK);
    // Only the last decimal digit of i goes into the text, so records 7, 17 and 27 all hold "r7",
    // and each call of Fill numbers from 0 again.
    const std::u16string text = u"r" + std::u16string(1, char16_t(u'0' + i % 10));
    ASSERT_EQ(table->SetFieldString(Column(0x11), text.c_str(), DWORD(text.size())), S_OK);
  }
  // Flushed once after the whole batch, before any test reads back.
  table->Flush();
}

// Leaves record as the current one, which changes what a later Current call reports.
INT IntAt(IDataBase* table, DWORD record) {
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  INT value = -1;
  EXPECT_EQ(table->GetInt(Column(0x10), &value), S_OK);
  return value;
}

DWORD Current(IDataBase* table) {
  DWORD record = 0;
  // The result of the call is not checked; when it fails, Current reports 0.
  table->GetCurrentRecord(&record);
  return record;
}

// With exactly 512 records the rows are full; the 513th append grows capacity by 256 to 768 while
// all earlier values stay in place.
TEST(DataBaseBufferTest, The513thAppendGrowsTheRowsTo768AndKeepsEveryRecord) {
  auto table = MakeTable();
  Fill(table.Get(), 512);
  EXPECT_EQ(table->RowCapacity(), 512u);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 300), S_OK);
  Fill(table.Get(), 1);
  EXPECT_EQ(table->RowCapacity(), 768u);
  EXPECT_EQ(table->GetRecordCount(), 513u);
  EXPECT_EQ(Current(table.Get()), 512u);  // the last append's field writes made it current
  for (DWORD i : {0u, 1u, 300u, 511u}) EXPECT_EQ(IntAt(table.Get(), i), INT(i));
  // Fill restarted its numbering, so the appended record holds 0 rather than 512.
  EXPECT_EQ(IntAt(table.Get(), 512), 0);
}

// ReadRecord copies record 7's two columns into a separate record whose int is then changed;
// inserting it at 0 shifts every row up by one, grows capacity to 768 and carries the copied text
// along.
TEST(DataBaseBufferTest, InsertAtZeroOfAFullBlockKeepsEveryRecord) {
  auto table = MakeTable();
  Fill(table.Get(), 512);
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord);
  const DWORD ids[] = {0x10, 0x11};
  ASSERT_EQ(table->ReadRecord(7, ids, 2, record.Get()), S_OK);
  ASSERT_EQ(record->SetInt(Column(0x10), 4242), S_OK);
  // Position 513 lies past the 512 existing records, so it is rejected before anything moves.
  EXPECT_EQ(table->InsertRecord(513, record.Get()), E_INVALIDARG);
  ASSERT_EQ(table->InsertRecord(0, record.Get()), S_OK);
  EXPECT_EQ(table->GetRecordCount(), 513u);
  EXPECT_EQ(table->RowCapacity(), 768u);
  EXPECT_EQ(IntAt(table.Get(), 0), 4242);
  for (DWORD i : {1u, 2u, 256u, 512u}) EXPECT_EQ(IntAt(table.Get(), i), INT(i - 1));
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  WCHAR* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(table->GetFieldString(Column(0x11), &text, &length), S_OK);
  EXPECT_EQ(std::u16string(text, length), u"r7");
  delete[] text;
}

// After DeleteRecord(1) the record that was at 3 sits at 2 and the cursor follows it. MarkRecord
// then removes the current record just as a delete would, leaving no current record, so reads
// return E_UNEXPECTED; UnmarkRecord is not implemented, and 3 is out of range once only 3 records
// remain.
TEST(DataBaseBufferTest, RemovingARecordInFrontOfTheCurrentOneKeepsTheSameRecordCurrent) {
  auto table = MakeTable();
  Fill(table.Get(), 5);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 3), S_OK);
  ASSERT_EQ(table->DeleteRecord(1), S_OK);
  EXPECT_EQ(Current(table.Get()), 2u);
  INT value = -1;
  ASSERT_EQ(table->GetInt(Column(0x10), &value), S_OK);
  EXPECT_EQ(value, 3);
  // Removing the current record leaves none current; a mark removes too.
  ASSERT_EQ(table->MarkRecord(2), S_OK);
  EXPECT_EQ(table->GetInt(Column(0x10), &value), E_UNEXPECTED);
  EXPECT_EQ(table->GetRecordCount(), 3u);
  EXPECT_EQ(table->UnmarkRecord(0), E_NOTIMPL);
  EXPECT_EQ(table->DeleteRecord(3), E_INVALIDARG);
}

// Compares through the table's own cursor, so sorting with it moves the current record around, and
// SortRecords must restore it, which the test checks. Returning y - x is positive when b holds the
// larger int, which puts larger values first; the ints here are small, so the subtraction cannot
// overflow.
int ByIntDescending(IDataBase* table, DWORD a, DWORD b) {
  INT x = 0, y = 0;
  table->MoveTo(DB_MOVE_BEGIN, LONG(a));
  table->GetInt(Column(0x10), &x);
  table->MoveTo(DB_MOVE_BEGIN, LONG(b));
  table->GetInt(Column(0x10), &y);
  return y - x;
}

TEST(DataBaseBufferTest, SortMovesWholeRowsInPlaceByTheirIndexes) {
  auto table = MakeTable();
  Fill(table.Get(), 40);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 5), S_OK);
  // The arguments are a comparer, a first record and a count: a null comparer fails, and 11
  // records from 30 would run past record 39.
  EXPECT_EQ(table->SortRecords(nullptr, 0, 40), E_INVALIDARG);
  EXPECT_EQ(table->SortRecords(ByIntDescending, 30, 11), E_INVALIDARG);
  // Sorts the 30 records from 10 on, largest first: record 10 gets 39 and record 39 gets 10, so
  // record i holds 49 - i, while records 0 to 9 keep their values.
  ASSERT_EQ(table->SortRecords(ByIntDescending, 10, 30), S_OK);
  EXPECT_EQ(Current(table.Get()), 5u);
  for (DWORD i = 0; i < 10; ++i) EXPECT_EQ(IntAt(table.Get(), i), INT(i));
  for (DWORD i = 10; i < 40; ++i) EXPECT_EQ(IntAt(table.Get(), i), INT(49 - i));
  // Variable values travel with their rows.
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 10), S_OK);
  WCHAR* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(table->GetFieldString(Column(0x11), &text, &length), S_OK);
  // Record 10 now holds the row that was record 39, and its text r9 moved with it.
  EXPECT_EQ(std::u16string(text, length), u"r9");
  delete[] text;
}

// The size figure of an empty two-column table is a fixed value; RemoveAll drops every record and
// brings the figure back to it, but keeps the column definitions, so Fill works again without
// InitColumns.
TEST(DataBaseBufferTest, EmptyingKeepsTheColumnsAndTheSizeFigureReturns) {
  auto table = MakeTable();
  const DWORD empty = table->GetDataSize();
  EXPECT_EQ(empty, 2u * 15 + 56);
  Fill(table.Get(), 3);
  EXPECT_GT(table->GetDataSize(), empty);
  ASSERT_EQ(table->RemoveAll(), S_OK);
  EXPECT_EQ(table->GetRecordCount(), 0u);
  EXPECT_EQ(table->GetDataSize(), empty);
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, 0), E_INVALIDARG);
  Fill(table.Get(), 1);
  EXPECT_EQ(IntAt(table.Get(), 0), 0);
}

// A proxy over a null table answers counts with 0, HasField with false, and cursor moves and field
// reads with E_UNEXPECTED.
TEST(LocalDataBaseTest, WithoutADatabaseCountsAreZeroAndReadsUnexpected) {
  auto proxy = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(nullptr));
  EXPECT_EQ(proxy->GetRecordCount(), 0u);
  EXPECT_EQ(proxy->GetDataSize(), 0u);
  EXPECT_FALSE(proxy->HasField(Column(0x10)));
  INT value = 0;
  EXPECT_EQ(proxy->GetInt(Column(0x10), &value), E_UNEXPECTED);
  EXPECT_EQ(proxy->MoveTo(DB_MOVE_BEGIN, 0), E_UNEXPECTED);
  WCHAR* text = nullptr;
  DWORD length = 0;
  EXPECT_EQ(proxy->GetFieldString(Column(0x11), &text, &length), E_UNEXPECTED);
}

// The proxy returns text in a buffer the caller frees with delete[]; a one-character buffer cannot
// hold "r0" and its terminator, so a new one is handed back, and the length comes back as 2
// characters without the terminator. An empty stored text is reported as E_FAIL, and GetFieldData
// returns the 4 raw bytes of the int column in a new array.
TEST(LocalDataBaseTest, TextsComeInTheCallersHeapAndAnEmptyTextFails) {
  auto table = MakeTable();
  Fill(table.Get(), 2);
  ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  ASSERT_EQ(table->SetFieldString(Column(0x11), u"", 0), S_OK);
  auto proxy = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(table.Get()));
  ASSERT_EQ(proxy->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  // Allocated with new[] because the proxy may replace it, and the caller frees whatever buffer
  // comes back with delete[].
  WCHAR* text = new WCHAR[1];
  DWORD capacity = 1;
  ASSERT_EQ(proxy->GetFieldString(Column(0x11), &text, &capacity), S_OK);
  EXPECT_EQ(capacity, 2u);
  EXPECT_EQ(std::u16string(text), u"r0");
  ASSERT_EQ(proxy->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  EXPECT_EQ(proxy->GetFieldString(Column(0x11), &text, &capacity), E_FAIL);
  delete[] text;
  BYTE* bytes = nullptr;
  DWORD size = 0;
  ASSERT_EQ(proxy->GetFieldData(Column(0x10), &bytes, &size), S_OK);
  EXPECT_EQ(size, 4u);
  INT value = -1;
  std::memcpy(&value, bytes, 4);
  EXPECT_EQ(value, 1);
  delete[] bytes;
}

// A table that counts the text fetches that reach it.
class CountingTable : public CDataBaseBuffer {
 public:
  // Counts every fetch that reaches the table, including those made by the proxy, so the test can
  // show one fetch per proxy call.
  HRESULT GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) override {
    ++m_fetches;
    return CDataBaseBuffer::GetFieldString(identifier, buffer, capacity);
  }
  int m_fetches = 0;
};

// Each text is fetched once, into the caller's buffer when it holds the text and its
// terminator; a buffer too small is replaced.
TEST(LocalDataBaseTest, TextsAreFetchedOnceIntoABufferThatHoldsThem) {
  auto table = ComPtr<CountingTable>::Attach(new CountingTable);
  ASSERT_EQ(table->InitColumns(2, kColumns), S_OK);
  Fill(table.Get(), 1);
  ASSERT_EQ(table->SetFieldString(Column(0x11), u"four", 4), S_OK);
  auto proxy = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(table.Get()));
  struct Case {
    DWORD allocated;  // characters of the caller's buffer, 0 for none
    bool kept;
  } cases[] = {{0, false}, {4, false}, {5, true}, {64, true}};  // "four" and its terminator: 5
  for (const Case& c : cases) {
    WCHAR* const given = c.allocated ? new WCHAR[c.allocated] : nullptr;
    WCHAR* buffer = given;
    DWORD capacity = c.allocated;
    table->m_fetches = 0;
    // capacity goes in as the buffer's size in characters and comes back as the text's length, 4,
    // in every case.
    ASSERT_EQ(proxy->GetFieldString(Column(0x11), &buffer, &capacity), S_OK) << c.allocated;
    EXPECT_EQ(table->m_fetches, 1) << c.allocated;
    EXPECT_EQ(capacity, 4u) << c.allocated;
    EXPECT_EQ(std::u16string(buffer), u"four") << c.allocated;
    // Buffers of 0 and 4 characters are smaller than the 5 that "four" and its terminator need, so
    // another buffer comes back; 5 and 64 are filled in place.
    EXPECT_EQ(buffer == given, c.kept) << c.allocated;
    delete[] buffer;
  }
}

// The raw value bytes are little-endian; width is the column width for fixed types and 0 for
// variable ones.
struct FormatCase {
  BYTE type;
  WORD width;
  std::vector<BYTE> bytes;
  HRESULT result;
  std::u16string text;
};

// DB_TYPE_UINT formats as signed and DB_TYPE_LONG as unsigned, DB_TYPE_DWORD gives T for nonzero
// and F for zero, point columns print as (x,y) pairs, and a binary column fails with length 0 and
// no text.
TEST(FormatColumnValueTest, TypeAndBytesGiveTheText) {
  const FormatCase cases[] = {
      {DB_TYPE_UINT, 4, {0xFF, 0xFF, 0xFF, 0xFF}, S_OK, u"-1"},
      {DB_TYPE_LONG, 4, {0xFF, 0xFF, 0xFF, 0xFF}, S_OK, u"4294967295"},
      {DB_TYPE_INT, 4, {0xFE, 0xFF, 0xFF, 0xFF}, S_OK, u"-2"},
      {DB_TYPE_DWORD, 4, {2, 0, 0, 0}, S_OK, u"T"},
      {DB_TYPE_DWORD, 4, {0, 0, 0, 0}, S_OK, u"F"},
      {DB_TYPE_BYTE, 1, {200}, S_OK, u"200"},
      {DB_TYPE_SHORT, 2, {0xFF, 0xFF}, S_OK, u"-1"},
      {DB_TYPE_USHORT, 2, {0xFF, 0xFF}, S_OK, u"65535"},
      {DB_TYPE_POINT, 8, {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, S_OK, u"(1,-2)"},
      {DB_TYPE_INT64, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, S_OK, u"-1"},
      {DB_TYPE_UINT64, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, S_OK, u"18446744073709551615"},
      {DB_TYPE_STRING, 0, {u'h', 0, u'i', 0}, S_OK, u"hi"},
      {DB_TYPE_POINTS, 0, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, S_OK, u"(1,2)(3,4)"},
      {DB_TYPE_BINARY, 0, {1, 2}, E_FAIL, u""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type));
    const DB_COLUMN_DESC column{0x20, c.type, c.width, 0, 0};
    auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
    ASSERT_EQ(table->InitColumns(1, &column), S_OK);
    DWORD record = 0;
    ASSERT_EQ(table->AppendRecord(&record), S_OK);
    const DWORD size = DWORD(c.bytes.size());
    // Variable-length types each have a setter taking an element count: bytes / 2 UTF-16 units for
    // strings, bytes / 8 for points of two 4-byte ints, the byte count for binary; fixed types
    // take the raw bytes.
    if (c.type == DB_TYPE_STRING)
      ASSERT_EQ(table->SetFieldString(Column(0x20), reinterpret_cast<const WCHAR*>(c.bytes.data()), size / 2), S_OK);
    else if (c.type == DB_TYPE_POINTS)
      ASSERT_EQ(table->SetPoints(Column(0x20), reinterpret_cast<const DB_POINT*>(c.bytes.data()), size / 8), S_OK);
    else if (c.type == DB_TYPE_BINARY) ASSERT_EQ(table->SetBinary(Column(0x20), c.bytes.data(), size), S_OK);
    else ASSERT_EQ(table->SetFieldData(Column(0x20), c.bytes.data(), size), S_OK);
    WCHAR* text = nullptr;
    // Starts at 99 so that the check for 0 after a failure shows the call reset it.
    DWORD length = 99;
    EXPECT_EQ(FormatColumnValue(table.Get(), Column(0x20), &text, &length), c.result);
    EXPECT_EQ(text ? std::u16string(text, length) : u"", c.text);
    if (FAILED(c.result)) {
      EXPECT_EQ(length, 0u);
    }
    delete[] text;
  }
  WCHAR* text = nullptr;
  DWORD length = 5;
  // A null table is rejected with E_INVALIDARG.
  EXPECT_EQ(FormatColumnValue(nullptr, Column(0x20), &text, &length), E_INVALIDARG);
}

}  // namespace

namespace {

// Whether a read of `table` from another thread ends within `wait` (left running when it
// does not, joined by the caller through the returned thread).
struct OtherThreadsRead {
  // The thread starts in the member initializer, which runs after done is initialized because done
  // is declared before thread; with the two declarations swapped, the thread could set an atomic
  // not yet constructed.
  explicit OtherThreadsRead(IDataBase* table)
      : thread([this, table] {
          INT value = 0;
          table->MoveTo(DB_MOVE_BEGIN, 1);
          table->GetInt(RECORD_FIELD::Column(0x10), &value);
          done = true;
        }) {}
  // Joining here makes destruction wait for the read, so the helper must be destroyed only after
  // every run holding the table has ended.
  ~OtherThreadsRead() { thread.join(); }
  // Polls done every millisecond and returns false once the deadline passes with the read still
  // blocked.
  bool EndsWithin(std::chrono::milliseconds wait) const {
    for (const auto end = std::chrono::steady_clock::now() + wait; !done;) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::atomic<bool> done{false};
  std::thread thread;
};

}  // namespace

// A read run holds the table for its thread, reads and nested runs included, and keeps
// other threads' reads waiting until it ends; the proxy's run is the wrapped table's, and
// a proxy of nothing offers none.
TEST(DataBaseReadRunTest, ARunKeepsOtherThreadsOutUntilItEnds) {
  // The loop runs the same check with the table itself and with the proxy as the reader, while the
  // helper thread always reads the table directly. Two runs are open and each is renewed; while
  // either lives the helper's read does not finish, and after both scopes close it does.
  auto table = MakeTable();
  Fill(table.Get(), 3);
  auto proxy = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(table.Get()));
  for (IDataBase* reader : {static_cast<IDataBase*>(table.Get()), static_cast<IDataBase*>(proxy.Get())}) {
    std::optional<OtherThreadsRead> other;
    {
      DataBaseReadRun run(reader);
      DataBaseReadRun nested(reader);
      // The thread that holds the runs can still read, also through the second run.
      EXPECT_EQ(IntAt(reader, 2), 2);
      nested.Renew();
      other.emplace(table.Get());
      EXPECT_FALSE(other->EndsWithin(std::chrono::milliseconds(50)));
      run.Renew();  // the nested run still holds the table
      EXPECT_FALSE(other->EndsWithin(std::chrono::milliseconds(20)));
    }
    EXPECT_TRUE(other->EndsWithin(std::chrono::seconds(30)));
  }
  auto empty = ComPtr<CLocalDataBase>::Attach(new CLocalDataBase(nullptr));
  ComPtr<IDataBaseReadRun> run;
  // The proxy over nothing offers no read-run interface, yet a DataBaseReadRun on it constructs
  // and renews without failing.
  EXPECT_EQ(empty->QueryInterface(IID_IDataBaseReadRun, reinterpret_cast<void**>(run.Put())), E_NOINTERFACE);
  DataBaseReadRun none(static_cast<IDataBase*>(empty.Get()));
  none.Renew();
}
