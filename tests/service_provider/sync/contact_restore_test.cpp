/*
 * Checks the contact restore command. A CONTACT_RESTORE protocol document sent to the restore
 * handler makes it upload the account's contacts as one body to a fake upload sink, and the tests
 * parse that body back and compare it with the database. One test traces five records with
 * different flags through a single restore. The parametrised test runs an AccountUser thread that
 * deletes or rotates records while the restore walks the table in small slices, then checks that
 * each contact went exactly once under the ID now stored in its record. Both tests use
 * ContactSyncTest for the account, the session and the database helpers, and environment variables
 * send the upload to the sink.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/settings/out_text.h"
#include "common/vocabulary/record_fields.h"
#include "tests/fakes/fake_upload_sink.h"
#include "tests/service_provider/sync/contact_sync_fixture.h"

namespace {

using namespace contact_sync_testing;

class ContactRestoreTest : public ContactSyncTest {
 protected:
  // Wraps a CONTACT_RESTORE command with the given uuid in a protocol v2 document and hands it to
  // the handler; the uuid is what the sink later reports for the upload. The handler must leave
  // the action at 0, and its HRESULT is returned for the caller to check.
  HRESULT Restore(IServiceCommandHandler* handler, const std::string& uuid) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><protocol version="2.0"><commands>)"
                            R"(<command name="CONTACT_RESTORE" uuid=")" +
                            uuid + R"("><params/></command></commands></protocol>)";
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    // LoadXML takes UTF-16, so the UTF-8 text is converted first; a negative result fails the
    // expectation, but the command is still sent.
    EXPECT_GE(document->LoadXML(platform::Utf8ToUtf16(xml).c_str()), 0);
    DWORD action = 0;
    const HRESULT hr = handler->RecieveCommand(u"CONTACT_RESTORE", document.Get(), nullptr, &action, nullptr);
    EXPECT_EQ(action, 0u);
    return hr;
  }

  // Reads one field of the item with the given key from the parsed body's added items. A failed
  // read gives "<missing>", which lets a test assert that a field was not sent at all, as with
  // Alice's title.
  static std::string ItemText(CServiceContact* body, DWORD id, const char* key) {
    OutText text;
    if (FAILED(body->GetStringAt(id, u"body/add", platform::Utf8ToUtf16(key).c_str(), &text.pszText, &text.cchText)))
      return "<missing>";
    return Utf8(text.Str());
  }

  testing_support::FakeUploadSink m_sink;
  ScopedEnv m_syncHost{"VANTYX_SYNC_HOST", "127.0.0.1"};
  // Reads m_sink's port during construction, so m_sink must stay declared above this member.
  ScopedEnv m_uploadPort{"VANTYX_SYNC_UPLOAD_PORT", std::to_string(m_sink.Port())};
};

// Record numbers follow the order of these calls, 0 to 4; the later checks use them both as item
// keys and as table positions.
TEST_F(ContactRestoreTest, SendsTheBodyOfThreeContacts) {
  // Alice already carries the ID "old", so the check at the end shows the restore replacing a
  // stored key.
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Alice"}, {CONTACT_FIELD_MOBILE, u"13800000000"}, {CONTACT_FIELD_ID, u"old"}},
             0x01);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Bob"}}, 0x10);
  AddContact(
      {{CONTACT_FIELD_NAME_GIVEN, u"Carol"}, {CONTACT_FIELD_TITLE, u"Boss"}, {CONTACT_FIELD_HOME_STREET, u"Main St"}},
      0x00);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Dave"}}, 0x04);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Eve"}}, 0x00);
  {
    // Under the write lock, record 0 gets a GUID of 42 and record 3 is marked; the test expects
    // that GUID to be gone after the restore.
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<IDataBase> database;
    ASSERT_TRUE(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(database->SetInt64(CONTACT_FIELD_GUID, 42), S_OK);
    ASSERT_EQ(database->MarkRecord(3), S_OK);  // Dave is in the recycle bin
    ASSERT_EQ(database->Flush(), S_OK);
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
  // The restore handler is made over the fixture's session; it is a separate handler from the
  // fixture's upload handler.
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactRestoreUpload::Create(m_session.Get()));
  ASSERT_TRUE(handler);
  EXPECT_EQ(Restore(handler.Get(), "77"), S_OK);
  // Waits until the sink has recorded one upload before reading it.
  ASSERT_TRUE(m_sink.WaitForUploads(1));
  const testing_support::FakeUpload upload = m_sink.Uploads().at(0);
  EXPECT_EQ(upload.uuid, "77");
  EXPECT_EQ(upload.path, "contact");
  EXPECT_TRUE(upload.complete);
  // The announced size must equal the number of bytes that arrived, so the body was neither cut
  // short nor padded.
  EXPECT_EQ(upload.announced, (long long)upload.content.size());

  auto body = ComPtr<CServiceContact>::Attach(new CServiceContact);
  DWORD offset = 0, length = 0;
  ASSERT_EQ(body->LoadFromBuffer(reinterpret_cast<const BYTE*>(upload.content.data()), DWORD(upload.content.size()),
                                 &offset, &length),
            S_OK)
      << upload.content;
  std::vector<std::string> keys;
  LPWSTR buffer = nullptr;
  DWORD capacity = 0;
  // Walks the keys of the body's items. GetFirstItem and GetNextItem refill the same buffer and
  // write the key's length into capacity, so the buffer is freed once, after the loop.
  for (BOOL more = body->GetFirstItem(0x20001, nullptr, &buffer, &capacity); more;
       more = body->GetNextItem(&buffer, &capacity)) {
    keys.push_back(Utf8(std::u16string(buffer, capacity)));
  }
  delete[] buffer;
  // Only the three sent records appear, under keys that match their record numbers.
  EXPECT_EQ(keys, (std::vector<std::string>{"0", "2", "4"}));
  LPWSTR count = nullptr;
  capacity = 0;
  ASSERT_EQ(body->GetString(0x20025, nullptr, &count, &capacity), S_OK);
  EXPECT_EQ(Utf8(count), "3");
  delete[] count;
  EXPECT_EQ(ItemText(body.Get(), 0x20003, "0"), "Alice");
  EXPECT_EQ(ItemText(body.Get(), 0x20008, "0"), "13800000000");
  EXPECT_EQ(ItemText(body.Get(), 0x20007, "0"), "<missing>");  // no title
  EXPECT_EQ(ItemText(body.Get(), 0x20007, "2"), "Boss");
  EXPECT_EQ(ItemText(body.Get(), 0x2001F, "2"), "Main St");
  // Each sent record gets its own new ID; the expected values differ only in the digit that
  // matches the item's key.
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "0"), "PC20261212210509");
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "2"), "PC22261212210509");
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "4"), "PC24261212210509");

  // Sent records: FLAGS 8, the new key, no GUID; the deleted one 0; the one in the
  // recycle bin as it was.
  EXPECT_EQ(AllFlags(), (std::vector<INT>{0x08, 0x00, 0x08, 0x04, 0x08}));
  // The new IDs are written back into the records, replacing Alice's "old".
  EXPECT_EQ(Text(0, CONTACT_FIELD_ID), "PC20261212210509");
  EXPECT_EQ(Text(4, CONTACT_FIELD_ID), "PC24261212210509");
  auto database = Contacts();
  ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  INT64 guid = 0;
  // The GUID set on record 0 has been removed, so reading it fails.
  EXPECT_TRUE(FAILED(database->GetInt64(CONTACT_FIELD_GUID, &guid)));
}

// The restore walks thousands of contacts in small slices while another user of the account
// deletes records ahead of them, so that they move down between slices: every contact
// still there goes once, under a key of its own that its record now carries. (How long the
// other user waits is measured in bench/contact_upload_bench.cpp.)
// A second row: the other user moves the first record to the end at every turn, so that
// records move between every two slices and outrun the sliced walks.
struct MovingRestore {
  // The numbers of "c" and "f" records to append; the fillers are appended first.
  DWORD contacts, fillers;
  // How many AccountUser rounds pass between its deletions or rotations.
  int deleteEvery;
  DWORD sliceRecords;
  // When true, AccountUser moves the first record to the end instead of deleting fillers.
  bool rotate;
};

class ContactRestoreMovingTest : public ContactRestoreTest, public testing::WithParamInterface<MovingRestore> {};

TEST_P(ContactRestoreMovingTest, AMovingDatabaseRestoresEveryContactOnceInSlices) {
  const DWORD kContacts = GetParam().contacts;
  const DWORD kFillers = GetParam().fillers;
  // Contacts whose number leaves 5 modulo 97, such as c5 and c102, get flags 0x02 and must not be
  // sent.
  const auto deleted = [](DWORD contact) { return contact % 97 == 5; };  // left out of the body
  // The fillers come first, so each one the other user deletes moves every contact down by one
  // record.
  AppendNamedContacts(m_storage.Get(), "f", 0, kFillers, [](DWORD) { return 0; });
  AppendNamedContacts(m_storage.Get(), "c", 0, kContacts,
                      [&](DWORD contact) { return deleted(contact) ? 0x02 : (contact % 2 ? 0x01 : 0x00); });
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactRestoreUpload::Create(m_session.Get()));
  ASSERT_TRUE(handler);
  static_cast<CServiceCommandContactRestoreUpload*>(handler.Get())
      ->SetSlices({GetParam().sliceRecords, std::chrono::milliseconds(20), std::chrono::milliseconds(1)});

  // Starts the other user's thread before the restore, so its changes run while the restore walks
  // the table.
  AccountUser user(m_storage.Get(), 'f', GetParam().deleteEvery, GetParam().rotate);
  EXPECT_EQ(Restore(handler.Get(), "78"), S_OK);
  // Stopped before the checks, so the records no longer move while the database is read.
  user.Stop();
  // Fails a run in which the other user never changed the table, since such a run would not
  // exercise moving records.
  EXPECT_GT(user.Deleted(), 0);

  ASSERT_TRUE(m_sink.WaitForUploads(1));
  const testing_support::FakeUpload upload = m_sink.Uploads().at(0);
  auto body = ComPtr<CServiceContact>::Attach(new CServiceContact);
  DWORD offset = 0, length = 0;
  ASSERT_EQ(body->LoadFromBuffer(reinterpret_cast<const BYTE*>(upload.content.data()), DWORD(upload.content.size()),
                                 &offset, &length),
            S_OK);
  std::vector<std::string> keys;
  LPWSTR buffer = nullptr;
  DWORD capacity = 0;
  for (BOOL more = body->GetFirstItem(0x20001, nullptr, &buffer, &capacity); more;
       more = body->GetNextItem(&buffer, &capacity)) {
    keys.push_back(Utf8(std::u16string(buffer, capacity)));
  }
  delete[] buffer;
  // Maps each sent name to the ID it went with; a second emplace for the same name means that
  // contact was sent twice.
  std::map<std::string, std::string> sent;  // name -> record key
  std::set<std::string> guids;
  for (const std::string& key : keys) {
    const std::string name = ItemText(body.Get(), 0x20003, key.c_str());
    const std::string guid = ItemText(body.Get(), 0x20013, key.c_str());
    EXPECT_TRUE(sent.emplace(name, guid).second) << name << " went twice";
    EXPECT_TRUE(guids.insert(guid).second) << guid;
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  LPWSTR count = nullptr;
  capacity = 0;
  ASSERT_EQ(body->GetString(0x20025, nullptr, &count, &capacity), S_OK);
  EXPECT_EQ(Utf8(count), std::to_string(keys.size()));
  delete[] count;

  auto database = Contacts();
  ASSERT_TRUE(database);
  size_t contacts = 0;
  // Walks the reloaded table under the view's lock.
  for (DWORD r = 0; r < database->GetRecordCount(); ++r) {
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    const std::string name = FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN);
    if (name[0] != 'c') continue;  // a filler goes when the restore met it before its deletion
    ++contacts;
    INT flags = -1;
    database->GetInt(CONTACT_FIELD_FLAGS, &flags);
    // The number after the "c" prefix picks out the contacts that were flagged 0x02 at the start.
    if (deleted(std::stoul(name.substr(1)))) {
      EXPECT_FALSE(sent.count(name)) << name;
      // Cleared, or kept by a record the clean-up walk missed as it moved.
      EXPECT_TRUE(flags == 0 || flags == 0x02) << name << " " << flags;
      continue;
    }
    ASSERT_TRUE(sent.count(name)) << name;
    // A sent contact's record now holds the ID it was sent with, and its flags are 0x08.
    EXPECT_EQ(sent.at(name), FieldText(database.Get(), CONTACT_FIELD_ID)) << name;
    EXPECT_EQ(flags, 0x08) << name;
  }
  // No contact record was lost: deletions only hit fillers, and a rotation appends a copy of the
  // name, e-mail, ID and flags before deleting the original.
  EXPECT_EQ(contacts, size_t(kContacts));
}

// The first row has 3000 contacts behind 40 fillers and deletes a filler every fifth round, with
// slices of 64 records; once the fillers are gone, the other user only reads. The second row
// rotates the first record every round with one-record slices, so the table changes between every
// two slices.
INSTANTIATE_TEST_SUITE_P(Rows, ContactRestoreMovingTest,
                         testing::Values(MovingRestore{3000, 40, 5, 64, false}, MovingRestore{90, 20, 1, 1, true}));

}  // namespace
