/*
 * Exercises the contact upload handler against the fixture's fake servlet. Each test sets up
 * contact records and, where needed, a queued servlet reply, then runs a SYNC_CONTACTS command or
 * raises a storage event. It then checks the request the servlet received, the records' flags and
 * fields, the stored version and pass stamp, and the events the storage raised. Reply handling is
 * driven by ReplyCase rows applied to one stored contact. The handler's IsUpdateNeeded check is
 * tested against the account lock that readers of the shared contact table hold, and a last test
 * checks that the factory makes both the upload and the restore handlers.
 */
#include "tests/service_provider/sync/contact_sync_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"

namespace {

using namespace contact_sync_testing;

// One row of AppliesTheReply: a reply for the servlet, and how the stored Alice contact and the
// account should look after the pass.
struct ReplyCase {
  const char* what;
  std::string reply;
  const char* version;                                              // the stored contact version afterwards
  bool changed;                                                     // "ServiceStorageEventContact" raised
  // Expected fields for each record in table order; the size of this list is also the expected
  // record count.
  std::vector<std::vector<std::pair<RECORD_FIELD, std::string>>> records;  // columns to check, by record
  // Whether each record, by the same index, is expected to be marked after the pass.
  std::vector<bool> marked;
};
// Lets gtest print a row by its description instead of its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

std::vector<ReplyCase> ReplyCases() {
  // The second number as it is expected in CONTACT_FIELD_MORE_NUMBERS: a one-item array written
  // out with newlines and three-space indents.
  const std::string styledMobile2 =
      "[\n   {\n      \"del\" : false,\n      \"mimetype\" : 5,\n      \"value\" : {\n"
      "         \"NUMBER\" : \"MTM5MDAwMDAwMDA=\",\n         \"TYPE\" : \"Mg==\"\n"
      "      }\n   }\n]\n";
  // Rows in order: an empty reply stores no version. A reply whose first element is a bare 0 still
  // stores its version. Deletions clear Alice's e-mail but leave her note, because the note's
  // removal carries another value. A name removal marks Alice's record, while Bob's removal, with
  // no record behind it, adds nothing. A new Carol entry and two same-named Dave entries become
  // new records with IDs of their own, and a bare Alice entry matches the stored contact and keeps
  // its ID "stored". Of three notes, the first lands in NOTE and the last in NOTE2.
  return {
      {"empty reply",
       "",
       "<none>",
       false,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"}, {CONTACT_FIELD_EMAIL, "a@b.c"}}},
       {false}},
      {"version only",
       R"([0,{"version":7}])",
       "7",
       false,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"}, {CONTACT_FIELD_EMAIL, "a@b.c"}}},
       {false}},
      {"removal",
       Reply(8, {Entry(kB64Alice, {Item(1, true, std::string(R"("DATA":")") + kB64Email + R"(")"),
                                   Item(102, true, R"("NOTE":"bjE=")")})}),
       "8",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"},
         {CONTACT_FIELD_EMAIL, ""},
         {CONTACT_FIELD_MOBILE, "13800000000"},
         {CONTACT_FIELD_NOTE, "old"}}},
       {false}},
      {"removal with the name",
       Reply(9, {Entry(kB64Alice, {Item(6, true, std::string(R"("GIVEN_NAME":")") + kB64Alice + R"(")")}),
                 Entry(kB64Bob, {Item(6, true, std::string(R"("GIVEN_NAME":")") + kB64Bob + R"(")")})}),
       "9",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"}, {CONTACT_FIELD_EMAIL, "a@b.c"}}},
       {true}},
      {"mobile removed then added",
       Reply(10, {Entry(kB64Alice, {Number(true, kB64Mobile1, "Mg=="), Number(false, kB64Mobile2, "Mg==")})}),
       "10",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"},
         {CONTACT_FIELD_MOBILE, "13800000000"},
         {CONTACT_FIELD_MORE_NUMBERS, styledMobile2}}},
       {false}},
      {"two numbers",
       Reply(11, {Entry(kB64Carol, {Number(false, "bnVsbA==", "Mg=="), Number(false, kB64Mobile1, "Mg=="),
                                    Number(false, "bnVsbA==", "MQ=="), Number(false, kB64Mobile2, "Mg==")})}),
       "11",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"}},
        {{CONTACT_FIELD_NAME_GIVEN, "Carol"},
         {CONTACT_FIELD_MOBILE, "13800000000"},
         {CONTACT_FIELD_HOME, "null"},
         {CONTACT_FIELD_MORE_NUMBERS, styledMobile2},
         {CONTACT_FIELD_ID, "21261212210509"}}},
       {false, false}},
      {"several notes",
       Reply(12, {Entry(kB64Alice, {Item(102, false, R"("NOTE":"bjE=")"), Item(102, false, R"("NOTE":"bjI=")"),
                                    Item(102, false, R"("NOTE":"bjM=")")})}),
       "12",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"},
         {CONTACT_FIELD_NOTE, "n1"},
         {CONTACT_FIELD_NOTE2, "n3"},
         {CONTACT_FIELD_EMAIL, "a@b.c"}}},
       {false}},
      {"same-name additions",
       Reply(13, {Entry(kB64Dave, {}), Entry(kB64Dave, {}), Entry(kB64Alice, {})}),
       "13",
       true,
       {{{CONTACT_FIELD_NAME_GIVEN, "Alice"}, {CONTACT_FIELD_EMAIL, "a@b.c"}, {CONTACT_FIELD_ID, "stored"}},
        {{CONTACT_FIELD_NAME_GIVEN, "Dave"}, {CONTACT_FIELD_ID, "21261212210509"}},
        {{CONTACT_FIELD_NAME_GIVEN, "Dave"}, {CONTACT_FIELD_ID, "22261212210509"}}},
       {false, false, false}},
  };
}


// A pass with nothing to send still posts the login and a contact request with version 0, since no
// version is stored yet, and records the pass stamp; the lowercase command name is accepted.
TEST_F(ContactSyncTest, EmptyRequestIsExactAndThePassStillCompletes) {
  EXPECT_EQ(Command(u"sync_contacts"), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  const auto request = m_servlet.Requests().back();
  EXPECT_EQ(request.path, "/servlet/SyncJson");
  EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
  // The body is compared byte for byte, key order and final newline included; the password goes as
  // its MD5.
  EXPECT_EQ(request.body, std::string(R"(data=[{"function":"login","password":")") + kPasswordMd5 +
                              R"(","username":"a@example.com"},)" +
                              R"({"deviceid":"701089","function":"contact","method":1,"version":0}])" + "\n");
  EXPECT_EQ(Setting(0x70001), kPassStamp);
  // Another command name is not ours.
  EXPECT_EQ(Command(u"SYNC_SMS"), S_OK);
  // No second request reached the servlet.
  EXPECT_EQ(m_servlet.Requests().size(), 1u);
}

TEST_F(ContactSyncTest, FlagsThroughAPass) {
  // Modified contacts are in RequestRecordsOfEachKind: their clean-up raises contact
  // events, which may start passes of their own.
  struct Row {
    INT before;
    INT whenPostFails;  // the sent marks stay
    INT afterPass;
    INT afterNextPass;
  };
  // 0x01 and 0x05 become 0x08 when the post fails, 0x02 becomes 0x10 and 0x03 becomes 0x0A, while
  // 0x00 and 0x40 are left alone. A good pass then clears every row except 0x40, and the 0x03 row
  // keeps 0x02 until the pass after.
  const Row rows[] = {
      {0x00, 0x00, 0x00, 0x00}, {0x01, 0x08, 0x00, 0x00}, {0x02, 0x10, 0x00, 0x00},
      {0x03, 0x0A, 0x02, 0x00}, {0x05, 0x08, 0x00, 0x00}, {0x40, 0x40, 0x40, 0x40},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The names c0 to c5 follow the row index, one record per row.
    AddContact({{CONTACT_FIELD_NAME_GIVEN, u"c" + std::u16string(1, char16_t('0' + i))}}, rows[i].before);
  }
  // Reads one column of the rows through a pointer to member, in record order, for comparison with
  // AllFlags.
  const auto column = [&](INT Row::*field) {
    std::vector<INT> flags;
    for (const Row& row : rows) flags.push_back(row.*field);
    return flags;
  };

  // The servlet is down: the pass fails before anything is cleared.
  {
    // Starting and then stopping a servlet yields a port where nothing listens. Pointing the
    // servlet port variable there makes the post fail, and the end of this scope restores the
    // variable for the later passes.
    FakeServlet down;
    const unsigned short port = down.Port();
    down.Stop();
    ScopedEnv downPort("VANTYX_SERVLET_PORT", std::to_string(port));
    // The command still returns S_OK; the failure shows only in the fail event and the flags.
    EXPECT_EQ(Command(), S_OK);
  }
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeCONTACTFail"));
  EXPECT_EQ(AllFlags(), column(&Row::whenPostFails));
  // No pass stamp is stored for a failed pass.
  EXPECT_EQ(Setting(0x70001), "<none>");

  // The next pass sends the same changes again and clears them; a contact added and
  // deleted on the PC goes out as a deletion in the pass after.
  EXPECT_EQ(Command(), S_OK);
  EXPECT_EQ(AllFlags(), column(&Row::afterPass));
  EXPECT_EQ(Setting(0x70001), kPassStamp);
  EXPECT_EQ(Command(), S_OK);
  EXPECT_EQ(AllFlags(), column(&Row::afterNextPass));

  // Added contacts send their name with "del" false, deleted ones with "del" true.
  const auto sent = [&](size_t request) {
    // Lists each contact entry of one servlet request as its display name plus "add" or "del". The
    // choice comes from the del member of the entry's first item, which must be the name item.
    const auto requests = m_servlet.Requests();
    std::vector<std::string> contacts;
    Json::Value root;
    Json::Reader reader;
    const std::string* data = requests.at(request).Field("data");
    if (!data || !reader.parse(*data, root)) return contacts;
    for (const Json::Value& contact : root[1]["params"]) {
      const Json::Value& name = contact["params"][0];
      EXPECT_EQ(name["mimetype"].asInt(), 6);
      contacts.push_back(contact["displayname"].asString() + (name["del"].asBool() ? " del" : " add"));
    }
    return contacts;
  };
  // The failed pass went to the stopped servlet, so m_servlet's first request is the retry and its
  // second is the pass after that.
  ASSERT_TRUE(m_servlet.WaitForRequests(2));
  // The first request carries four entries, and the 0x00 and 0x40 rows send nothing; the second
  // request carries only the deletion that the 0x03 row left behind.
  EXPECT_EQ(sent(0), (std::vector<std::string>{"YzE= add", "YzI= del", "YzM= add", "YzQ= add"}));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"YzM= del"}));
  // Waits, then checks that the contact events raised by the clean-up started no third pass.
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_servlet.Requests().size(), 2u);
}

// A pass started by the command raises neither the running nor the finish event.
TEST_F(ContactSyncTest, EventPassesReportRunningAndFinishPhonePassesNeither) {
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  testing_support::GiveOtherThreadsTime();
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeRunning"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeContactFinish"));

  // A pass started by the synchronise-all event raises both events.
  Raise(kServiceStorageEventSynchronzeAll);  // starts a pass with nothing to send
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeRunning"));
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeContactFinish"));
  EXPECT_TRUE(m_servlet.WaitForRequests(2));

  // A contact change starts a pass only while a record carries change flags.
  Raise(kServiceStorageEventContact);
  // No record carries change flags yet, so this contact event started no pass.
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_servlet.Requests().size(), 2u);
  // Alice's 0x01 makes the next contact event start a pass, and that pass's clean-up leaves her
  // flags at 0.
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Alice"}}, 0x01);
  Raise(kServiceStorageEventContact);
  ASSERT_TRUE(m_servlet.WaitForRequests(3));
  // The flags are cleared after the request arrives, so the check polls until it holds.
  EXPECT_TRUE(Eventually([&] { return AllFlags() == std::vector<INT>{0}; }));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeCONTACTFail"));
}

// Each reply has one member of the wrong type or shape. The pass must leave the version unset and
// the single Alice record with its e-mail unchanged, and raise neither a contact event nor a fail
// event.
TEST_F(ContactSyncTest, WrongTypedMembersLeaveEverythingAsItWas) {
  // A valid entry goes before each bad one, so a reply that was applied in part would add a record
  // and fail the count check.
  const std::string good = Entry(kB64Bob, {Item(1, false, std::string(R"("DATA":")") + kB64Email + R"(")")});
  // The last case is a note of 300u << 10, that is 307200, characters.
  const std::string cases[] = {
      R"([0,{"version":"7","params":[]}])",
      R"([0,{"version":-1}])",
      R"([0,{"version":7,"params":{}}])",
      R"([0,[]])",
      R"({"version":7})",
      Reply(7, {good, "5"}),
      Reply(7, {good, R"({"displayname":7})"}),
      Reply(7, {good, std::string(R"({"displayname":")") + kB64Alice + R"(","params":{}})"}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":"1","value":{}})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":1,"del":"true","value":{}})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":1,"del":true,"value":[]})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":5,"value":{"NUMBER":13800000000}})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":4,"data":"x"})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"({"mimetype":2,"value":{"DATA":[]}})"})}),
      Reply(7, {good, Entry(kB64Alice, {R"(7)"})}),
      Reply(7, {good, Entry(kB64Alice, {Item(102, false, "\"NOTE\":\"" + std::string(300u << 10, 'A') + "\"")})}),
  };
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Alice"}, {CONTACT_FIELD_EMAIL, u"a@b.c"}}, 0);
  size_t count = 0;
  for (const std::string& reply : cases) {
    m_servlet.EnqueueJson(reply);
    EXPECT_EQ(Command(), S_OK);
    // Waits for the running total of requests, which grows by one with each command.
    ASSERT_TRUE(m_servlet.WaitForRequests(++count));
    // Only the start of the reply is printed, which is enough to tell the failing case apart.
    EXPECT_EQ(Version(), "<none>") << reply.substr(0, 200);
    auto database = Contacts();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->GetRecordCount(), 1u) << reply.substr(0, 200);
    EXPECT_EQ(Text(0, CONTACT_FIELD_EMAIL), "a@b.c");
  }
  testing_support::GiveOtherThreadsTime();
  EXPECT_FALSE(m_events.Has("ServiceStorageEventContact"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeCONTACTFail"));
}

// One added (0x01), one deleted (0x02) and one modified (0x04) contact; their request entries are
// compared item by item with the expected JSON.
TEST_F(ContactSyncTest, RequestRecordsOfEachKind) {
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Ann"},
              {CONTACT_FIELD_EMAIL, u"x+y z@b.c"},
              {CONTACT_FIELD_COMPANY, u"Acme"},
              {CONTACT_FIELD_MOBILE, u"1"}},
             0x01);
  // The stored e-mails are a JSON array containing an escaped quote and backslash, and they must
  // be sent back unchanged as deletions.
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Del"},
              {CONTACT_FIELD_COMPANY, u"Acme"},
              {CONTACT_FIELD_HOME_STREET, u"Main St"},
              {CONTACT_FIELD_MORE_EMAILS, u"[{\"del\":false,\"mimetype\":1,\"value\":{\"DATA\":\"falseAb=\"}},"
                              u"{\"del\":false,\"mimetype\":1,\"value\":{\"DATA\":\"q\\\"b\\\\s\"}}]"}},
             0x02);
  // NAME_NEW and MOBILE2 hold the modified contact's new values next to its old ones.
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Mod"},
              {CONTACT_FIELD_NAME_NEW, u"mod"},
              {CONTACT_FIELD_MOBILE, u"1"},
              {CONTACT_FIELD_MOBILE2, u"2"},
              {CONTACT_FIELD_HOME_STREET, u"s"}},
             0x04);
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  // A "+" of a base64 text travels percent-encoded, so form decoding keeps it.
  const std::string body = m_servlet.Requests().back().body;
  EXPECT_NE(body.find("eCt5IHpAYi5j"), std::string::npos) << body;  // "x+y z@b.c"
  Json::Value data = LastData(m_servlet);
  // One entry per contact, in record order.
  ASSERT_EQ(data["params"].size(), 3u);
  Json::FastWriter writer;
  const char* const expected[] = {
      // added: name, e-mail, organisation, mobile
      R"([{"data":"","del":false,"mimetype":6,"value":{"DISPLAY_NAME":"QW5u","GIVEN_NAME":"QW5u"}},)"
      R"({"data":"eCt5IHpAYi5j","del":false,"mimetype":1,"value":{"DATA":"eCt5IHpAYi5j","IS_PRIMARY":"MA==","TYPE":"NA=="}},)"
      R"({"data":"QWNtZQ==","del":false,"mimetype":7,"value":{"COMPANY":"QWNtZQ==","IS_PRIMARY":"MA==","TYPE":"MQ=="}},)"
      R"({"data":"MQ==","del":false,"mimetype":5,"value":{"IS_PRIMARY":"MA==","NUMBER":"MQ==","TYPE":"Mg=="}}])",
      // deleted: name, two organisations, two addresses, the stored e-mails with "del" set and
      // their values as they were
      R"([{"data":"","del":true,"mimetype":6,"value":{"DISPLAY_NAME":"RGVs","GIVEN_NAME":"RGVs"}},)"
      R"({"data":"","del":true,"mimetype":7,"value":{"COMPANY":"QWNtZQ==","IS_PRIMARY":"MA==","TYPE":"MQ=="}},)"
      R"({"data":"","del":true,"mimetype":7,"value":{"COMPANY":"QWNtZQ==","IS_PRIMARY":"MA==","TYPE":"MA=="}},)"
      R"({"data":"","del":true,"mimetype":3,"value":{"IS_PRIMARY":"MA==","STREET":"TWFpbiBTdA==","TYPE":"MQ=="}},)"
      R"({"data":"","del":true,"mimetype":3,"value":{"IS_PRIMARY":"MA==","STREET":"TWFpbiBTdA==","TYPE":"Mg=="}},)"
      R"({"del":true,"mimetype":1,"value":{"DATA":"falseAb="}},)"
      R"({"del":true,"mimetype":1,"value":{"DATA":"q\"b\\s"}}])",
      // modified: old name, old mobile, old address; new mobile, new name
      R"([{"data":"","del":true,"mimetype":6,"value":{"DISPLAY_NAME":"TW9k","GIVEN_NAME":"TW9k"}},)"
      R"({"data":"MQ==","del":true,"mimetype":5,"value":{"IS_PRIMARY":"MA==","NUMBER":"MQ==","TYPE":"Mg=="}},)"
      R"({"data":"","del":true,"mimetype":3,"value":{"IS_PRIMARY":"MA==","STREET":"cw==","TYPE":"MQ=="}},)"
      R"({"data":"Mg==","del":false,"mimetype":5,"value":{"IS_PRIMARY":"MA==","NUMBER":"Mg==","TYPE":"Mg=="}}])",
  };
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    std::string records = writer.write(data["params"][i]["params"]);
    // FastWriter ends its output with a newline, which is dropped before the comparison.
    records.pop_back();
    EXPECT_EQ(records, expected[i]) << i;
  }
  // The modified contact's entry is named by its old name, the same text as in its name-deletion
  // item.
  EXPECT_EQ(data["params"][2]["displayname"].asString(), "TW9k");
  // The clean-up after the post clears all three flags; the check polls until that holds.
  EXPECT_TRUE(Eventually([&] { return AllFlags() == std::vector<INT>{0, 0, 0}; }));
  // The modified contact's new values are now its synchronised ones.
  EXPECT_EQ(Text(2, CONTACT_FIELD_MOBILE), "2");
}

class ContactReplyTest : public ContactSyncTest, public ::testing::WithParamInterface<ReplyCase> {};

// Stores one Alice record with an e-mail, mobile, note and ID and flags 0, queues the row's reply
// and runs a pass. It then compares the table, the marks, the version and the events with the row.
TEST_P(ContactReplyTest, AppliesTheReply) {
  const ReplyCase& c = GetParam();
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Alice"},
              {CONTACT_FIELD_EMAIL, u"a@b.c"},
              {CONTACT_FIELD_MOBILE, u"13800000000"},
              {CONTACT_FIELD_NOTE, u"old"},
              {CONTACT_FIELD_ID, u"stored"}},
             0);
  m_servlet.EnqueueJson(c.reply);
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  EXPECT_EQ(Version(), c.version);
  // The pass stamp is stored for every row, the empty reply included.
  EXPECT_EQ(Setting(0x70001), kPassStamp);
  {
    auto database = Contacts();  // released before the listener's event is waited for
    ASSERT_TRUE(database);
    // The record count must match first, since the loop below moves to each expected record.
    ASSERT_EQ(database->GetRecordCount(), c.records.size());
    for (size_t r = 0; r < c.records.size(); ++r) {
      ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
      EXPECT_EQ(bool(database->IsRecordMarked()), c.marked[r]) << r;
      for (const auto& [field, text] : c.records[r]) {
        EXPECT_EQ(FieldText(database.Get(), field), text) << r << " field 0x" << std::hex << DWORD(field);
      }
    }
  }
  if (c.changed) {
    EXPECT_TRUE(m_events.Saw("ServiceStorageEventContact"));
  } else {
    // Absence is checked only after the listener has had time to deliver an event.
    testing_support::GiveOtherThreadsTime();
    EXPECT_FALSE(m_events.Has("ServiceStorageEventContact"));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContactReplyTest, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           std::string name;
                           // Builds the test name from the row's description, turning each
                           // non-alphanumeric character into an underscore, since gtest names
                           // allow only letters, digits and underscores.
                           for (const char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// The handler's check of a contact event (on the listener thread) walks the contact table
// that a reader of it uses: a check that runs between a reader's MoveTo and its reads
// leaves them on another record. Readers hold the account lock, and the check waits.
TEST_F(ContactSyncTest, TheEventCheckMovesTheSharedCurrentRecordUnlessTheLockIsHeld) {
  // Record 1 is the only flagged one, so IsUpdateNeeded returns true there and leaves the shared
  // current record on it.
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Alice"}}, 0);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Dave"}, {CONTACT_FIELD_ID, u"first"}}, 0x01);  // the check stops here
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Dave"}, {CONTACT_FIELD_ID, u"second"}}, 0);

  // Without the lock.
  {
    ComPtr<IDataBase> database;
    {
      // The lock is held only while the table is fetched and is released at the end of this block,
      // so the reads below run without it.
      const CStorageLockGuard lock(m_storage.Get(), StorageLockMode::kReload);
      ASSERT_TRUE(lock.Locked());
      ASSERT_TRUE(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
    }
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 2), S_OK);
    BOOL needed = 0;
    // The check runs on another thread and is joined, so it finishes before the read.
    std::thread([&] { needed = Handler()->IsUpdateNeeded(); }).join();
    EXPECT_TRUE(needed);
    // The read after MoveTo(2) now lands on record 1.
    EXPECT_EQ(FieldText(database.Get(), CONTACT_FIELD_ID), "first");
  }

  // Under the fixture's view.
  BOOL needed = 0;
  std::atomic<bool> checked{false};
  std::thread listener;
  {
    // The view holds the reload lock until the end of this block.
    auto database = Contacts();
    ASSERT_TRUE(database);
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 2), S_OK);
    // This check has to wait for the view's lock, so it has not run yet and the read stays on
    // record 2.
    listener = std::thread([&] {
      needed = Handler()->IsUpdateNeeded();
      checked = true;
    });
    testing_support::GiveOtherThreadsTime();
    EXPECT_FALSE(checked);
    EXPECT_EQ(FieldText(database.Get(), CONTACT_FIELD_ID), "second");
  }
  // Joined only after the view has released the lock, since the listener blocks on that lock until
  // then.
  listener.join();
  EXPECT_TRUE(needed);
}

// The factory's handler list must hold both contact handlers, each found by its command name and
// carrying its own type code.
TEST_F(ContactSyncTest, FactoryTableMakesBothContactHandlers) {
  std::vector<ComPtr<IServiceCommandHandler>> handlers;
  CreateServiceCommandHandlers(m_session.Get(), &handlers);
  IServiceCommandHandler* upload = FindServiceCommandHandler(handlers, u"sync_contacts");
  IServiceCommandHandler* restore = FindServiceCommandHandler(handlers, u"CONTACT_RESTORE");
  ASSERT_TRUE(upload && restore);
  EXPECT_EQ(upload->GetHandlerType(), ServiceCommandType("SCCU"));
  EXPECT_EQ(restore->GetHandlerType(), ServiceCommandType("SCCR"));
}

}  // namespace
