// Record tables kept in a real database file: named table streams and numbered data
// streams of the file's stream storage, as the account storage opens them.
#include "storage/engine/streams/stream_storage_database.h"

#include <gtest/gtest.h>

#include "common/db/database_record.h"
#include "common/streams/stream_buffer.h"
#include "storage/engine/streams/file_system.h"
#include "storage/service/record_schemas.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;

namespace {

// Short names for the three schema fields these tests use.
constexpr RECORD_FIELD SMS_NUMBER = SMS_FIELD_NUMBER, SMS_TEXT = SMS_FIELD_TEXT, SMS_DATE = SMS_FIELD_TIME;

// One opener of the database file with its own stack (as one process would have).
struct Opener {
  // Each opener builds its own CFileSystem and stream storage over the shared file. Failures are
  // nonfatal, so a broken step shows up in later expectations.
  explicit Opener(IBasicStream* file) {
    root = ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(root->InitData(file), S_OK);
    EXPECT_EQ(root->GetStreamStorage(streams.Put()), S_OK);
  }
  // The named table stream is opened and handed to OpenTable with the opener's storage. The object
  // is returned even when that fails.
  ComPtr<CStreamStorageDataBase> Open(const WCHAR* name) {
    ComPtr<IBasicStream> table;
    EXPECT_EQ(root->OpenNamedStream(name, table.Put()), S_OK);
    auto db = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    EXPECT_EQ(OpenTable(streams.Get(), db.Get(), table.Get()), S_OK);
    return db;
  }
  ComPtr<CFileSystem> root;
  ComPtr<IStreamStorage> streams;
};

std::u16string TextOf(IDataBase* db, DWORD record, RECORD_FIELD id) {
  if (FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return u"<no record>";
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(db->GetFieldString(id, &buffer, &length))) return u"<none>";
  std::u16string text(buffer ? buffer : u"", length);
  delete[] buffer;
  return text;
}

// The record is appended, made current, given a number and a text, and flushed. Its record number
// is returned.
DWORD AppendText(IDataBase* db, const std::u16string& number, const std::u16string& text) {
  DWORD record = 0;
  EXPECT_EQ(db->AppendRecord(&record), S_OK);
  EXPECT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  EXPECT_EQ(db->SetFieldString(SMS_NUMBER, number.data(), DWORD(number.size())), S_OK);
  EXPECT_EQ(db->SetFieldString(SMS_TEXT, text.data(), DWORD(text.size())), S_OK);
  EXPECT_EQ(db->Flush(), S_OK);
  return record;
}

class StreamTableInFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database file here is an in-memory stream buffer.
    m_file = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
    ASSERT_EQ(m_file->InitData(0), S_OK);
    ASSERT_EQ(CreateFileSystem(m_file.Get()), S_OK);
    Opener creator(m_file.Get());
    ComPtr<IBasicStream> table;
    ASSERT_EQ(creator.root->CreateNamedStream(u"sms-0", table.Put()), S_OK);
    const DB_SCHEMA_COLUMN* schema = nullptr;
    DWORD count = 0;
    ASSERT_EQ(SelectSchema(0x20001, u"1.2", &schema, &count), S_OK);
    std::unique_ptr<DB_COLUMN_DESC[]> columns;
    ASSERT_EQ(MakeColumnDescriptors(schema, count, &columns), S_OK);
    // The table is laid out in the sms-0 stream with the columns of the selected schema.
    ASSERT_EQ(CreateTableStream(creator.streams.Get(), columns.get(), table.Get(), count, 0), S_OK);
  }

  testing_support::TempRoot m_root;
  ComPtr<CStreamBuffer> m_file;
};

TEST_F(StreamTableInFileTest, TwoOpenersAppendAndBothRecordsSurvive) {
  Opener first(m_file.Get());
  Opener second(m_file.Get());
  auto a = first.Open(u"sms-0");
  auto b = second.Open(u"sms-0");
  EXPECT_EQ(AppendText(a.Get(), u"100", u"first message"), 0u);
  // The second opener sees the first one's append in the shared header, so its record is 1, not 0.
  EXPECT_EQ(AppendText(b.Get(), u"200", u"second message"), 1u);
  // A text that grows goes to the end of the variable data as it is now, past the
  // other opener's bytes.
  ASSERT_EQ(a->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  // 25 is the character count of the longer text.
  ASSERT_EQ(a->SetFieldString(SMS_TEXT, u"first message, longer now", 25), S_OK);
  ASSERT_EQ(a->SetInt64(SMS_DATE, 1234567), S_OK);
  ASSERT_EQ(a->Flush(), S_OK);
  // Both objects are released before a fresh opener reads the file.
  a = nullptr;
  b = nullptr;

  Opener reader(m_file.Get());
  auto db = reader.Open(u"sms-0");
  ASSERT_EQ(db->GetRecordCount(), 2u);
  EXPECT_EQ(TextOf(db.Get(), 0, SMS_NUMBER), u"100");
  EXPECT_EQ(TextOf(db.Get(), 0, SMS_TEXT), u"first message, longer now");
  INT64 date = 0;
  ASSERT_EQ(db->GetInt64(SMS_DATE, &date), S_OK);
  EXPECT_EQ(date, 1234567);
  EXPECT_EQ(TextOf(db.Get(), 1, SMS_NUMBER), u"200");
  EXPECT_EQ(TextOf(db.Get(), 1, SMS_TEXT), u"second message");
}

TEST_F(StreamTableInFileTest, InsertDeleteAndRemoveAllInTheFile) {
  Opener opener(m_file.Get());
  auto db = opener.Open(u"sms-0");
  for (int i = 0; i < 3; ++i) AppendText(db.Get(), std::u16string(1, char16_t(u'0' + i)), u"text");
  auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
  ASSERT_EQ(record->SetString(SMS_NUMBER, u"new", 3), S_OK);
  // Inserting at 1 gives 0, new, 1, 2. Deleting 0 leaves new, 1, 2.
  ASSERT_EQ(db->InsertRecord(1, record.Get()), S_OK);
  ASSERT_EQ(db->DeleteRecord(0), S_OK);
  db = nullptr;

  auto again = Opener(m_file.Get()).Open(u"sms-0");
  ASSERT_EQ(again->GetRecordCount(), 3u);
  EXPECT_EQ(TextOf(again.Get(), 0, SMS_NUMBER), u"new");
  // The inserted record was given only a number, so its text field reads as absent.
  EXPECT_EQ(TextOf(again.Get(), 0, SMS_TEXT), u"<none>");
  EXPECT_EQ(TextOf(again.Get(), 1, SMS_NUMBER), u"1");
  EXPECT_EQ(TextOf(again.Get(), 2, SMS_NUMBER), u"2");
  ASSERT_EQ(again->RemoveAll(), S_OK);
  again = nullptr;
  // A new opener after RemoveAll finds the table empty in the file.
  EXPECT_EQ(Opener(m_file.Get()).Open(u"sms-0")->GetRecordCount(), 0u);
}

}  // namespace
