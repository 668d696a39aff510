// The contact pass holds the account's lock one slice at a time: another user of the
// account reads and writes it meanwhile and never waits long, and a contact changed while
// the request is out is not taken as sent.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/streams/stream_buffer.h"
#include "common/text/base64.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/service_provider/sync/contact_sync_fixture.h"

namespace {

using namespace contact_sync_testing;
using Clock = std::chrono::steady_clock;

// Enough contacts for many slices under the sanitizers in a few seconds; the benchmark
// (bench/contact_upload_bench.cpp) runs 100,000.
constexpr DWORD kContacts = 3000;
constexpr DWORD kFillers = 40;  // unchanged records before the contacts, deleted on the way
constexpr auto kLongestWait = std::chrono::seconds(1);

std::u16string Name(DWORD contact) { return u"c" + platform::Utf8ToUtf16(std::to_string(contact)); }
std::string B64(const std::string& text) { return Base64Encode(text.data(), text.size()); }

// The contacts of a request by name (UTF-8), each with the e-mail it carried ("" without one).
std::map<std::string, std::string> SentEmails(const testing_support::FakeServletRequest& request, size_t* entries) {
  std::map<std::string, std::string> sent;
  *entries = 0;
  Json::Value root;
  Json::Reader reader;
  const std::string* data = request.Field("data");
  if (!data || !reader.parse(*data, root)) return sent;
  for (const Json::Value& contact : root[1]["params"]) {
    ++*entries;
    std::string email;
    for (const Json::Value& record : contact["params"])
      if (record["mimetype"].asInt() == 1) email = Base64Decode(record["value"]["DATA"].asString());
    sent[Base64Decode(contact["displayname"].asString())] = email;
  }
  return sent;
}

// A servlet whose replies wait until the test opens the gate.
class GatedServlet {
 public:
  GatedServlet() {
    m_http.SetResponder([this](const testing_support::FakeHttpRequest&) {
      std::unique_lock<std::mutex> lock(m_lock);
      ++m_arrived;
      m_changed.notify_all();
      m_changed.wait_for(lock, testing_support::kPatience, [this] { return m_open; });
      return testing_support::FakeHttpResponse::WithStatus(200, "{}");
    });
  }
  ~GatedServlet() { Open(); }
  unsigned short Port() const { return m_http.Port(); }
  bool WaitForArrival() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, testing_support::kPatience, [this] { return m_arrived > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  std::vector<testing_support::FakeHttpRequest> Requests() const { return m_http.Requests(); }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_arrived = 0;
  bool m_open = false;
  testing_support::FakeHttpServer m_http;  // stopped first: its thread uses the members above
};

// A reply applied while another user moves the contacts it names.
struct MovingCase {
  DWORD named;
  DWORD fillers;
  int deleteEvery;
  DWORD sliceRecords;
  unsigned version;  // the reply's
};

class ContactUploadSlicesTest : public ContactSyncTest {
 protected:
  // Empties the contact database (its records only) under one lock.
  void ReplaceContacts() {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<IDataBase> database;
    if (m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
      while (database->GetRecordCount()) ASSERT_EQ(database->DeleteRecord(database->GetRecordCount() - 1), S_OK);
      ASSERT_EQ(database->Flush(), S_OK);
    }
    database = nullptr;
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }

  // Applies a reply naming `c.named` contacts behind `c.fillers` records that another user
  // deletes meanwhile, and checks every contact's e-mail afterwards.
  void ExpectMovedContactsFound(const MovingCase& c) {
    constexpr DWORD kNew = 30;
    AppendNamedContacts(m_storage.Get(), "f", 0, c.fillers, [](DWORD) { return 0; });
    AppendNamedContacts(m_storage.Get(), "c", 0, c.named, [](DWORD) { return 0; });
    std::vector<std::string> entries;
    for (DWORD i = 0; i < c.named; ++i) {
      const std::string name = "c" + std::to_string(i);
      if (i % 3 == 0) {
        entries.push_back(Entry(B64(name).c_str(), {Item(1, false, R"("DATA":")" + B64("new" + name) + R"(")")}));
      } else if (i % 3 == 1) {
        entries.push_back(
            Entry(B64(name).c_str(), {Item(1, true, R"("DATA":")" + B64(name + "@example.com") + R"(")")}));
      }
    }
    for (DWORD i = 0; i < kNew; ++i)
      entries.push_back(
          Entry(B64("n" + std::to_string(i)).c_str(), {Item(1, false, R"("DATA":")" + B64("n") + R"(")")}));
    const std::string reply = Reply(c.version, entries);
    Handler()->SetSlices({c.sliceRecords, std::chrono::milliseconds(20), std::chrono::milliseconds(1)});

    CStreamBuffer buffer;
    ASSERT_EQ(buffer.InitData(4096), S_OK);
    ASSERT_EQ(buffer.Write(reply.data(), DWORD(reply.size())), reply.size());
    AccountUser user(m_storage.Get(), 'f', c.deleteEvery);
    EXPECT_EQ(Handler()->SaveFile(&buffer), S_OK);
    user.Stop();
    EXPECT_GT(user.Deleted(), 0);

    std::map<std::string, std::vector<std::string>> emails;  // name -> the e-mail of each record
    {
      auto database = Contacts();
      ASSERT_TRUE(database);
      for (DWORD r = 0; r < database->GetRecordCount(); ++r) {
        ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
        emails[FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN)].push_back(
            FieldText(database.Get(), CONTACT_FIELD_EMAIL));
      }
    }
    for (DWORD i = 0; i < c.named; ++i) {
      const std::string name = "c" + std::to_string(i);
      const std::string expected = i % 3 == 0 ? "new" + name : i % 3 == 1 ? "" : name + "@example.com";
      EXPECT_EQ(emails[name], std::vector<std::string>{expected}) << name;
    }
    for (DWORD i = 0; i < kNew; ++i)
      EXPECT_EQ(emails["n" + std::to_string(i)], std::vector<std::string>{"n"}) << i;
    EXPECT_EQ(Version(), std::to_string(c.version));
  }

  // Appends records under one lock: a name, an e-mail, flags.
  void AddContacts(DWORD first, DWORD count, INT flags) {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<IDataBase> database;
    if (!m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
      ASSERT_EQ(m_storage->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX), S_OK);
      ASSERT_TRUE(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
    }
    for (DWORD i = first; i < first + count; ++i) {
      DWORD record = 0;
      ASSERT_EQ(database->AppendRecord(&record), S_OK);
      ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::u16string name = Name(i);
      const std::u16string email = name + u"@example.com";
      ASSERT_EQ(database->SetFieldString(CONTACT_FIELD_NAME_GIVEN, name.c_str(), DWORD(name.size())), S_OK);
      ASSERT_EQ(database->SetFieldString(CONTACT_FIELD_EMAIL, email.c_str(), DWORD(email.size())), S_OK);
      ASSERT_EQ(database->SetInt(CONTACT_FIELD_FLAGS, flags), S_OK);
    }
    ASSERT_EQ(database->Flush(), S_OK);
    database = nullptr;
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }

  // Sets a contact's text field under the lock, as the main program edits it: the flags
  // get the modified bit when `flag` says so.
  void Edit(const std::u16string& name, RECORD_FIELD field, const std::u16string& text, bool flag) {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<IDataBase> database;
    ASSERT_TRUE(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
    for (DWORD r = 0; r < database->GetRecordCount(); ++r) {
      ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
      if (FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN) != Utf8(name)) continue;
      ASSERT_EQ(database->SetFieldString(field, text.c_str(), DWORD(text.size())), S_OK);
      INT flags = 0;
      database->GetInt(CONTACT_FIELD_FLAGS, &flags);
      if (flag) {
        ASSERT_EQ(database->SetInt(CONTACT_FIELD_FLAGS, flags | 0x04), S_OK);
      }
    }
    ASSERT_EQ(database->Flush(), S_OK);
    database = nullptr;
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }

  // Every contact by name: its flags and the given text field.
  std::map<std::string, std::pair<INT, std::string>> State(RECORD_FIELD field) {
    std::map<std::string, std::pair<INT, std::string>> state;
    auto database = Contacts();
    if (!database) return state;
    for (DWORD r = 0; r < database->GetRecordCount(); ++r) {
      EXPECT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
      INT flags = -1;
      database->GetInt(CONTACT_FIELD_FLAGS, &flags);
      state[FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN)] = {flags, FieldText(database.Get(), field)};
    }
    return state;
  }
};

// Another thread uses the account as the main program does while a pass sends thousands
// of contacts: it reads, edits contacts (an e-mail, with the modified bit) and deletes
// records ahead of them, so that the contacts move down between the pass's slices.
TEST_F(ContactUploadSlicesTest, AnotherUserOfTheAccountWaitsForOneSliceAtMost) {
  AddContacts(kContacts, kFillers, 0);
  AddContacts(0, kContacts, 0x01);
  Handler()->SetSlices({64, std::chrono::milliseconds(20), std::chrono::milliseconds(1)});

  std::atomic<bool> passOver{false};
  Clock::duration longest{};
  int rounds = 0;
  std::set<std::string> edited;
  std::thread program([&] {
    DWORD deleted = 0;
    while (!passOver) {
      const Clock::time_point asked = Clock::now();
      if (m_storage->Lock(StorageLockMode::kWrite) != S_OK) {
        ADD_FAILURE() << "lock";
        return;
      }
      longest = std::max(longest, Clock::now() - asked);
      ++rounds;
      {
        ComPtr<IDataBase> database;
        if (m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
          const DWORD count = database->GetRecordCount();
          const DWORD record = kFillers - deleted + (DWORD(rounds) * 389) % kContacts;
          INT flags = 0;
          // Only contacts not yet taken as sent are edited: an edit of a sent one would be a
          // modification, which sends the new-value fields this edit leaves empty.
          if (rounds % 3 == 0 && record < count && database->MoveTo(DB_MOVE_BEGIN, LONG(record)) == S_OK &&
              database->GetInt(CONTACT_FIELD_FLAGS, &flags) == S_OK && (flags & 0x09)) {
            const std::u16string email = u"r" + platform::Utf8ToUtf16(std::to_string(rounds)) + u"@example.com";
            database->SetFieldString(CONTACT_FIELD_EMAIL, email.c_str(), DWORD(email.size()));
            database->SetInt(CONTACT_FIELD_FLAGS, flags | 0x04);
            edited.insert(FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN));
          } else if (rounds % 7 == 0 && deleted < kFillers) {
            EXPECT_EQ(database->DeleteRecord(0), S_OK);
            ++deleted;
          } else if (count) {
            database->MoveTo(DB_MOVE_BEGIN, LONG(count - 1));
            FieldText(database.Get(), CONTACT_FIELD_EMAIL);
          }
          database->Flush();
        }
      }
      m_storage->Unlock(StorageLockMode::kWrite);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(Command(), S_OK);
  passOver = true;
  program.join();

  EXPECT_LT(longest, kLongestWait) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_GT(rounds, 10);  // the other thread worked during the pass, not only after it
  EXPECT_FALSE(edited.empty());

  // No contact went twice; a contact taken as sent went as it is now.
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  size_t entries = 0;
  const auto first = SentEmails(m_servlet.Requests().at(0), &entries);
  EXPECT_EQ(entries, first.size());
  std::set<std::string> done;
  for (const auto& [name, state] : State(CONTACT_FIELD_EMAIL)) {
    if (name.rfind("c", 0) != 0 || std::stoul(name.substr(1)) >= kContacts) continue;
    if (state.first != 0) continue;
    ASSERT_TRUE(first.count(name)) << name;
    EXPECT_EQ(first.at(name), state.second) << name;
    done.insert(name);
  }
  EXPECT_FALSE(done.empty());

  // The next pass sends the rest, the edits as made, and then nothing is left.
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(2));
  const auto second = SentEmails(m_servlet.Requests().at(1), &entries);
  EXPECT_EQ(entries, second.size());
  for (const auto& [name, state] : State(CONTACT_FIELD_EMAIL)) {
    if (name.rfind("c", 0) != 0 || std::stoul(name.substr(1)) >= kContacts) continue;
    EXPECT_EQ(state.first, 0) << name;
    if (done.count(name)) {
      EXPECT_FALSE(second.count(name)) << name;
    } else {
      ASSERT_TRUE(second.count(name)) << name;
      EXPECT_EQ(second.at(name), state.second) << name;
    }
  }
  EXPECT_EQ(done.size() + second.size(), size_t(kContacts));
}

// While the request is out the user edits contacts: an added one (e-mail and modified bit,
// as the main program does), and a modified one's new mobile without touching its flags.
// The servlet's reply takes the others as sent; the edited ones keep their marks and go
// with the next pass as they are then.
TEST_F(ContactUploadSlicesTest, AContactChangedWhileTheRequestIsOutIsNotTakenAsSent) {
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Ann"}, {CONTACT_FIELD_EMAIL, u"ann@x"}}, 0x01);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Bob"}, {CONTACT_FIELD_EMAIL, u"bob@x"}}, 0x01);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Cat"}, {CONTACT_FIELD_MOBILE, u"111"}, {CONTACT_FIELD_MOBILE2, u"222"}},
             0x04);
  AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Dan"}, {CONTACT_FIELD_MOBILE, u"111"}, {CONTACT_FIELD_MOBILE2, u"222"}},
             0x04);
  Handler()->SetSlices({1, std::chrono::milliseconds(20), std::chrono::milliseconds(0)});

  GatedServlet servlet;
  ScopedEnv port("VANTYX_SERVLET_PORT", std::to_string(servlet.Port()));
  std::thread pass([&] { EXPECT_EQ(Command(), S_OK); });
  ASSERT_TRUE(servlet.WaitForArrival());
  Edit(u"Bob", CONTACT_FIELD_EMAIL, u"bob@y", true);
  Edit(u"Dan", CONTACT_FIELD_MOBILE2, u"333", false);
  servlet.Open();
  pass.join();

  // Cat's clean-up raises a contact event, on which the handler may start a pass of its
  // own that sends Bob and Dan: only Ann's and Cat's states are fixed here.
  {
    const auto mobiles = State(CONTACT_FIELD_MOBILE);
    EXPECT_EQ(mobiles.at("Ann").first, 0);
    EXPECT_EQ(mobiles.at("Cat"), std::make_pair(0, std::string("222")));
  }
  const auto requests = servlet.Requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(B64("bob@x")), std::string::npos);
  EXPECT_NE(requests[0].body.find(B64("222")), std::string::npos);
  EXPECT_EQ(requests[0].body.find(B64("333")), std::string::npos);

  // The next pass (this one, or one the event started) sends Bob's new e-mail and Dan's new
  // mobile; then every contact is clean and Dan's new mobile is its synchronised one.
  EXPECT_EQ(Command(), S_OK);
  EXPECT_TRUE(Eventually([&] {
    const auto mobiles = State(CONTACT_FIELD_MOBILE);
    return mobiles.at("Bob").first == 0 && mobiles.at("Dan") == std::make_pair(0, std::string("333"));
  }));
  bool bobSent = false;
  bool danSent = false;
  const auto later = servlet.Requests();
  for (size_t i = 1; i < later.size(); ++i) {
    const std::string& body = later[i].body;
    bobSent = bobSent || body.find(B64("bob@y")) != std::string::npos;
    danSent = danSent || body.find(B64("333")) != std::string::npos;
  }
  EXPECT_TRUE(bobSent);
  EXPECT_TRUE(danSent);
}

// Bob's edit before the pass reads him and after: the state after one pass.
TEST_F(ContactUploadSlicesTest, TheCleanUpTakesOnlyWhatWasSentAsItWasSent) {
  struct Case {
    const char* what;
    INT before;             // Bob's flags
    bool editWhileOut;      // an e-mail change, with the modified bit
    INT after;              // Bob's flags after the pass
  };
  const Case cases[] = {
      {"unchanged", 0x01, false, 0x00},
      {"edited while out", 0x01, true, 0x0C},
      {"added and deleted", 0x03, false, 0x02},
      {"added and deleted, edited while out", 0x03, true, 0x0E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
      ComPtr<IDataBase> database;
      if (m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
        ASSERT_EQ(database->RemoveAll(), S_OK);
      }
      database = nullptr;
      ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
    }
    AddContact({{CONTACT_FIELD_NAME_GIVEN, u"Bob"}, {CONTACT_FIELD_EMAIL, u"bob@x"}}, c.before);
    GatedServlet servlet;
    ScopedEnv port("VANTYX_SERVLET_PORT", std::to_string(servlet.Port()));
    std::thread pass([&] { EXPECT_EQ(Command(), S_OK); });
    ASSERT_TRUE(servlet.WaitForArrival());
    if (c.editWhileOut) Edit(u"Bob", CONTACT_FIELD_EMAIL, u"bob@y", true);
    servlet.Open();
    pass.join();
    EXPECT_EQ(State(CONTACT_FIELD_EMAIL).at("Bob").first, c.after);
  }
}

// The servlet's reply is applied in small slices while another user of the account deletes
// records ahead of the contacts it names, so that they move down between slices: each
// named contact gets its change at its own record, none is taken as new, no change is
// dropped, the new ones are appended once, and the version moves once all are in place.
// The second row's user deletes at every turn it gets, so that the records move more
// often than the index can be read again in slices. (How long the other user waits is
// measured in bench/contact_upload_bench.cpp.)
TEST_F(ContactUploadSlicesTest, AReplyAppliedInSlicesFindsContactsThatMoved) {
  for (const MovingCase& c : {MovingCase{1500, kFillers, 5, 32, 41}, MovingCase{90, 120, 1, 3, 42}}) {
    SCOPED_TRACE(testing::Message() << c.named << " named, " << c.fillers << " fillers");
    ReplaceContacts();
    ExpectMovedContactsFound(c);
  }
}

}  // namespace

// The check of a contact event looks at every record, slice by slice, and stops at the
// first change flag.
TEST_F(ContactUploadSlicesTest, TheEventCheckFindsAFlagInAnySlice) {
  Handler()->SetSlices({2, std::chrono::milliseconds(20), std::chrono::milliseconds(0)});
  EXPECT_FALSE(Handler()->IsUpdateNeeded());  // no contact database
  AddContacts(0, 5, 0);
  EXPECT_FALSE(Handler()->IsUpdateNeeded());
  AddContacts(5, 1, 0x20);
  EXPECT_TRUE(Handler()->IsUpdateNeeded());
}
