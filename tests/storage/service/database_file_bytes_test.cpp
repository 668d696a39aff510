// The bytes of a database file do not depend on how the engine caches or when it writes:
// a fixed sequence of account, setting and record changes always yields the same file.
// The expected digest was taken from the engine before it kept blocks across operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/db/database_record.h"
#include "storage/service/account_kinds.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/file_contents.h"

namespace {

using namespace service_storage_tests;

constexpr RECORD_FIELD SMS_NUMBER = SMS_FIELD_NUMBER, SMS_TEXT = SMS_FIELD_TEXT, SMS_DATE = SMS_FIELD_TIME;

// FNV-1a, 64 bits.
uint64_t Digest(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::u16string Numbered(const char16_t* prefix, int i, int repeat) {
  std::u16string text = prefix;
  for (int r = 0; r < repeat; ++r) text += char16_t(u'a' + (i + r) % 26);
  return text;
}

void AppendMessages(IDataBase* db, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    DWORD record = 0;
    ASSERT_EQ(db->AppendRecord(&record), S_OK);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    const std::u16string number = Numbered(u"+86", i, 8);
    const std::u16string text = Numbered(u"message ", i, i % 90);
    ASSERT_EQ(db->SetFieldString(SMS_NUMBER, number.data(), DWORD(number.size())), S_OK);
    ASSERT_EQ(db->SetFieldString(SMS_TEXT, text.data(), DWORD(text.size())), S_OK);
    ASSERT_EQ(db->SetInt64(SMS_DATE, 1700000000 + i), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  }
}

class DataBaseFileBytesTest : public ServiceStorageTest {};

TEST_F(DataBaseFileBytesTest, AFixedSequenceBuildsTheSameFile) {
  {
    auto manager = OpenManager();
    AddAccount(manager.Get(), u"alpha");
    AddAccount(manager.Get(), u"beta");
    for (const WCHAR* name : {u"alpha", u"beta"}) {
      auto account = Account(manager.Get(), name);
      ASSERT_EQ(account->Lock(StorageLockMode::kWrite), S_OK);
      ASSERT_EQ(account->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_OK);
      ASSERT_EQ(account->CreateDataBase(RECORD_KIND_CONTACT, RECORD_INDEX{0}), S_OK);
      ASSERT_EQ(account->Unlock(StorageLockMode::kWrite), S_OK);
    }
    SetCredentials(Account(manager.Get(), u"alpha").Get(), u"a@example.com", u"secret");

    auto alpha = Account(manager.Get(), u"alpha");
    auto beta = Account(manager.Get(), u"beta");
    ComPtr<IDataBase> a, b;
    ASSERT_EQ(alpha->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(alpha->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, a.Put(), 0), 1);
    AppendMessages(a.Get(), 0, 400);
    ASSERT_EQ(alpha->Unlock(StorageLockMode::kWrite), S_OK);

    ASSERT_EQ(beta->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(beta->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, b.Put(), 0), 1);
    AppendMessages(b.Get(), 1000, 150);
    ASSERT_EQ(beta->Unlock(StorageLockMode::kWrite), S_OK);

    ASSERT_EQ(alpha->Lock(StorageLockMode::kWrite), S_OK);
    // Longer texts move to the end of the variable data; shorter ones stay in place.
    for (int i = 0; i < 400; i += 7) {
      ASSERT_EQ(a->MoveTo(DB_MOVE_BEGIN, i), S_OK);
      const std::u16string text = Numbered(u"rewritten ", i, (i * 13) % 120);
      ASSERT_EQ(a->SetFieldString(SMS_TEXT, text.data(), DWORD(text.size())), S_OK);
      ASSERT_EQ(a->Flush(), S_OK);
    }
    auto record = ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord());
    ASSERT_EQ(record->SetString(SMS_NUMBER, u"inserted", 8), S_OK);
    ASSERT_EQ(a->InsertRecord(5, record.Get()), S_OK);
    ASSERT_EQ(a->DeleteRecord(17), S_OK);
    ASSERT_EQ(a->MarkRecord(3), S_OK);
    ASSERT_EQ(a->Flush(), S_OK);
    ASSERT_EQ(alpha->Unlock(StorageLockMode::kWrite), S_OK);

    // Emptying beta's table frees its blocks; alpha's next records take them back.
    ASSERT_EQ(beta->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(b->RemoveAll(), S_OK);
    ASSERT_EQ(beta->Unlock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(alpha->Lock(StorageLockMode::kFlush), S_OK);
    AppendMessages(a.Get(), 2000, 200);
    ASSERT_EQ(alpha->Unlock(StorageLockMode::kFlush), S_OK);
    ASSERT_EQ(alpha->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting = Setting(alpha.Get());
    EXPECT_EQ(setting->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"changed@example.com"), S_OK);
    ASSERT_EQ(alpha->Unlock(StorageLockMode::kWrite), S_OK);
  }
  std::string bytes = testing_support::GetFile(platform::Utf16ToUtf8(m_path));
  // The database's id (after the block-storage header at 20) is random by design.
  ASSERT_GT(bytes.size(), 52u);
  bytes.replace(44, 8, 8, '\0');
  char digest[32];
  std::snprintf(digest, sizeof(digest), "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(Digest(bytes)));
  EXPECT_STREQ(digest, "393216:17d6b5ae37e9ed7d");
}

}  // namespace
