// Blocks written under an account or manager lock reach the file when the lock is
// released, whatever the unlock flags: another stack on the file (as another process
// would have) sees them at once.
#include <gtest/gtest.h>

#include "common/streams/file_stream.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "tests/storage/service/service_storage_fixture.h"

namespace {

using namespace service_storage_tests;

constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;

class WriteBackTest : public ServiceStorageTest {
 protected:
  // A stack of its own on the file, opened afresh.
  ComPtr<CFileSystem> OpenStack() {
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    EXPECT_EQ(file->InitData(0x33, m_path.c_str()), 1);
    auto root = ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(root->InitData(file.Get()), S_OK);
    return root;
  }
  // The SMS record count of an account as another stack reads it; -1 when unreadable.
  static long RecordsSeenBy(CFileSystem* root, const WCHAR* account) {
    ComPtr<IFileStorage> storage, kind;
    ComPtr<IBasicStream> table;
    ComPtr<IStreamStorage> streams;
    if (FAILED(root->OpenStorage(account, 0, storage.Put())) || FAILED(storage->OpenStorage(u"sms", 0, kind.Put())) ||
        FAILED(kind->OpenNamedStream(u"sms-0", table.Put())) || FAILED(kind->GetStreamStorage(streams.Put())))
      return -1;
    auto db = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    if (FAILED(OpenTable(streams.Get(), db.Get(), table.Get()))) return -1;
    return long(db->GetRecordCount());
  }
  // The text field of SMS record `record` as another stack reads it.
  static std::u16string TextSeenBy(CFileSystem* root, const WCHAR* account, DWORD record) {
    ComPtr<IFileStorage> storage, kind;
    ComPtr<IBasicStream> table;
    ComPtr<IStreamStorage> streams;
    if (FAILED(root->OpenStorage(account, 0, storage.Put())) || FAILED(storage->OpenStorage(u"sms", 0, kind.Put())) ||
        FAILED(kind->OpenNamedStream(u"sms-0", table.Put())) || FAILED(kind->GetStreamStorage(streams.Put())))
      return u"<unreadable>";
    auto db = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    if (FAILED(OpenTable(streams.Get(), db.Get(), table.Get())) || FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record))))
      return u"<unreadable>";
    WCHAR* text = nullptr;
    DWORD length = 0;
    if (FAILED(db->GetFieldString(kTextField, &text, &length))) return u"<none>";
    std::u16string result(text ? text : u"", length);
    delete[] text;
    return result;
  }
};

TEST_F(WriteBackTest, EveryAccountUnlockWritesBack) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alpha");
  auto alpha = Account(manager.Get(), u"alpha");
  CreateSms(alpha.Get());
  // The flags writers, readers and the event handlers use (4: the handlers), as raw flags
  // cross the library boundary.
  long expected = 0;
  for (DWORD flags : {0u, 1u, 2u, 4u, 6u}) {
    ASSERT_EQ(alpha->Lock(StorageLockMode(flags)), S_OK);
    ComPtr<IDataBase> db;
    ASSERT_EQ(alpha->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, db.Put(), 0), 1);
    for (int i = 0; i < 20; ++i) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      ASSERT_EQ(db->SetFieldString(kTextField, u"held back until the unlock", 26), S_OK);
    }
    ASSERT_EQ(db->Flush(), S_OK);
    expected += 20;
    EXPECT_EQ(alpha->Unlock(StorageLockMode(flags)), S_OK);
    EXPECT_EQ(RecordsSeenBy(OpenStack().Get(), u"alpha"), expected) << "Unlock(" << flags << ")";
  }
}

// An append keeps the table header in memory until the lock is released: without a
// flush of the table, another stack sees every record and its fields after the unlock.
TEST_F(WriteBackTest, AppendsWithoutATableFlushReachTheFileAtTheUnlock) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alpha");
  auto alpha = Account(manager.Get(), u"alpha");
  CreateSms(alpha.Get());
  DWORD expected = 0;
  for (DWORD flags : {0u, 4u, 6u}) {
    ASSERT_EQ(alpha->Lock(StorageLockMode(flags)), S_OK);
    ComPtr<IDataBase> db;
    ASSERT_EQ(alpha->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, db.Put(), 0), 1);
    for (int i = 0; i < 30; ++i) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(record, expected);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::u16string text = u"record " + std::u16string(1, char16_t(u'A' + record % 26));
      ASSERT_EQ(db->SetFieldString(kTextField, text.c_str(), DWORD(text.size())), S_OK);
      ++expected;
      EXPECT_EQ(db->GetRecordCount(), expected);
    }
    // The last record is saved when the next one is loaded: move away from it.
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    EXPECT_EQ(alpha->Unlock(StorageLockMode(flags)), S_OK);
    auto other = OpenStack();
    EXPECT_EQ(RecordsSeenBy(other.Get(), u"alpha"), long(expected)) << "Unlock(" << flags << ")";
    const DWORD last = expected - 1;
    EXPECT_EQ(TextSeenBy(other.Get(), u"alpha", last), u"record " + std::u16string(1, char16_t(u'A' + last % 26)));
  }
  // A record appended and never filled reaches the file as zeros, even where a deleted
  // record's bytes still lie in the record stream: no field holds a value.
  ASSERT_EQ(alpha->Lock(StorageLockMode::kReload), S_OK);
  ComPtr<IDataBase> db;
  ASSERT_EQ(alpha->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, db.Put(), 0), 1);
  ASSERT_EQ(db->DeleteRecord(expected - 1), S_OK);
  DWORD record = 0;
  ASSERT_EQ(db->AppendRecord(&record), S_OK);
  ASSERT_EQ(record, expected - 1);
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  EXPECT_EQ(db->HasField(kTextField), FALSE);
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  EXPECT_EQ(alpha->Unlock(StorageLockMode::kReload), S_OK);
  auto other = OpenStack();
  EXPECT_EQ(RecordsSeenBy(other.Get(), u"alpha"), long(expected));
  EXPECT_EQ(TextSeenBy(other.Get(), u"alpha", record), u"<none>");
  EXPECT_EQ(TextSeenBy(other.Get(), u"alpha", record - 1), u"record " + std::u16string(1, char16_t(u'A' + (record - 1) % 26)));
}

TEST_F(WriteBackTest, EveryManagerUnlockWritesBack) {
  auto manager = OpenManager();
  for (DWORD flags : {0u, 2u, 4u, 6u}) {
    const std::u16string name = u"account" + std::u16string(1, char16_t(u'0' + flags));
    ASSERT_EQ(manager->Lock(StorageLockMode(flags)), S_OK);
    ASSERT_EQ(manager->CreateStorage(name.c_str()), S_OK);
    EXPECT_EQ(manager->Unlock(StorageLockMode(flags)), S_OK);
    ComPtr<IFileStorage> storage;
    EXPECT_EQ(OpenStack()->OpenStorage(name.c_str(), 0, storage.Put()), S_OK) << "Unlock(" << flags << ")";
  }
}

}  // namespace
