#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "common/interfaces/service_storage_manager.h"
#include "common/module/storage_loader.h"
#include "service_provider/commands/service_command_factory.h"
#include "service_provider/service_contact.h"
#include "service_provider/service_protocol.h"
#include "service_provider/sync/service_command_contact_restore.h"
#include "service_provider/sync/service_command_contact_upload.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/fakes/fake_upload_sink.h"
#include "tests/service_provider/sync/sync_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/temp_root.h"

namespace {

using namespace sync_testing;
using testing_support::FakeServlet;

constexpr const char* kPasswordMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // MD5 of "secret"
constexpr const char* kPassStamp = "20261212210509000";                   // the fixed clock's time stamp

// Base64 written out by hand.
constexpr const char* kB64Alice = "QWxpY2U=";
constexpr const char* kB64Bob = "Qm9i";
constexpr const char* kB64Carol = "Q2Fyb2w=";
constexpr const char* kB64Dave = "RGF2ZQ==";
constexpr const char* kB64Mobile1 = "MTM4MDAwMDAwMDA=";  // 13800000000
constexpr const char* kB64Mobile2 = "MTM5MDAwMDAwMDA=";  // 13900000000
constexpr const char* kB64Email = "YUBiLmM=";            // a@b.c

constexpr DWORD F_MOBILE = 0x1005, F_HOME = 0x1003, F_NAME = 0x1009, F_EMAIL = 0x100e, F_NOTE = 0x1010,
                F_FLAGS = 0x1012, F_KEY = 0x1013, F_NOTE2 = 0x1034, F_MORE_NUMBERS = 0x103b, F_ORG = 0x100d,
                F_STREET = 0x101d, F_MOBILE_NEW = 0x1006, F_MORE_EMAILS = 0x103c;

const WCHAR* const kWatched[] = {
    u"ServiceStorageEventSynchronzeRunning",
    u"ServiceStorageEventSynchronzeContactFinish",
    u"ServiceStorageEventSynchronzeCONTACTFail",
    u"ServiceStorageEventContact",
};

using Fields = std::map<DWORD, std::u16string>;

std::string Item(int mimetype, bool del, const std::string& value) {
  return R"({"mimetype":)" + std::to_string(mimetype) + R"(,"del":)" + (del ? "true" : "false") + R"(,"value":{)" +
         value + "}}";
}
std::string Number(bool del, const char* number, const char* typeB64) {
  return Item(5, del, std::string(R"("NUMBER":")") + number + R"(","TYPE":")" + typeB64 + R"(")");
}
std::string Entry(const char* name, const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return std::string(R"({"displayname":")") + name + R"(","params":[)" + list + "]}";
}
std::string Reply(unsigned version, const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
  return R"([{"result":0},{"version":)" + std::to_string(version) + R"(,"params":[)" + list + "]}]";
}

struct ReplyCase {
  const char* what;
  std::string reply;
  const char* version;                                              // the stored contact version afterwards
  bool changed;                                                     // "ServiceStorageEventContact" raised
  std::vector<std::vector<std::pair<DWORD, std::string>>> records;  // columns to check, by record
  std::vector<bool> marked;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

std::vector<ReplyCase> ReplyCases() {
  const std::string styledMobile2 =
      "[\n   {\n      \"del\" : false,\n      \"mimetype\" : 5,\n      \"value\" : {\n"
      "         \"NUMBER\" : \"MTM5MDAwMDAwMDA=\",\n         \"TYPE\" : \"Mg==\"\n"
      "      }\n   }\n]\n";
  return {
      {"empty reply", "", "<none>", false, {{{F_NAME, "Alice"}, {F_EMAIL, "a@b.c"}}}, {false}},
      {"version only", R"([0,{"version":7}])", "7", false, {{{F_NAME, "Alice"}, {F_EMAIL, "a@b.c"}}}, {false}},
      {"removal",
       Reply(8, {Entry(kB64Alice, {Item(1, true, std::string(R"("DATA":")") + kB64Email + R"(")"),
                                   Item(102, true, R"("NOTE":"bjE=")")})}),
       "8",
       true,
       {{{F_NAME, "Alice"}, {F_EMAIL, ""}, {F_MOBILE, "13800000000"}, {F_NOTE, "old"}}},
       {false}},
      {"removal with the name",
       Reply(9, {Entry(kB64Alice, {Item(6, true, std::string(R"("GIVEN_NAME":")") + kB64Alice + R"(")")}),
                 Entry(kB64Bob, {Item(6, true, std::string(R"("GIVEN_NAME":")") + kB64Bob + R"(")")})}),
       "9",
       true,
       {{{F_NAME, "Alice"}, {F_EMAIL, "a@b.c"}}},
       {true}},
      {"mobile removed then added",
       Reply(10, {Entry(kB64Alice, {Number(true, kB64Mobile1, "Mg=="), Number(false, kB64Mobile2, "Mg==")})}),
       "10",
       true,
       {{{F_NAME, "Alice"}, {F_MOBILE, "13800000000"}, {F_MORE_NUMBERS, styledMobile2}}},
       {false}},
      {"two numbers",
       Reply(11, {Entry(kB64Carol, {Number(false, "bnVsbA==", "Mg=="), Number(false, kB64Mobile1, "Mg=="),
                                    Number(false, "bnVsbA==", "MQ=="), Number(false, kB64Mobile2, "Mg==")})}),
       "11",
       true,
       {{{F_NAME, "Alice"}},
        {{F_NAME, "Carol"},
         {F_MOBILE, "13800000000"},
         {F_HOME, "null"},
         {F_MORE_NUMBERS, styledMobile2},
         {F_KEY, "21261212210509"}}},
       {false, false}},
      {"several notes",
       Reply(12, {Entry(kB64Alice, {Item(102, false, R"("NOTE":"bjE=")"), Item(102, false, R"("NOTE":"bjI=")"),
                                    Item(102, false, R"("NOTE":"bjM=")")})}),
       "12",
       true,
       {{{F_NAME, "Alice"}, {F_NOTE, "n1"}, {F_NOTE2, "n3"}, {F_EMAIL, "a@b.c"}}},
       {false}},
      {"same-name additions",
       Reply(13, {Entry(kB64Dave, {}), Entry(kB64Dave, {}), Entry(kB64Alice, {})}),
       "13",
       true,
       {{{F_NAME, "Alice"}, {F_EMAIL, "a@b.c"}, {F_KEY, "stored"}},
        {{F_NAME, "Dave"}, {F_KEY, "21261212210509"}},
        {{F_NAME, "Dave"}, {F_KEY, "22261212210509"}}},
       {false, false, false}},
  };
}

class ContactSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string folder = platform::Utf8ToUtf16(m_root.Path());
    ASSERT_EQ(m_loader.CallServiceStorageCreate(folder.c_str()), 0);
    ASSERT_EQ(m_loader.CallServiceStorageInitialize(folder.c_str()), 0);
    IServiceStorageManager* manager = nullptr;
    ASSERT_EQ(m_loader.CallServiciceStorageGetManager(&manager), 0);
    m_manager = ComPtr<IServiceStorageManager>::Attach(manager);
    ASSERT_EQ(m_manager->Lock(6), S_OK);
    EXPECT_EQ(m_manager->CreateStorage(u"a@example.com"), S_OK);
    EXPECT_EQ(m_manager->Unlock(6), S_OK);
    ASSERT_EQ(m_manager->GetStorage(u"a@example.com", 0, m_storage.Put()), S_OK);
    ASSERT_EQ(m_storage->Lock(6), S_OK);
    ComPtr<ISmartStore> setting;
    ASSERT_EQ(m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0), 1);
    EXPECT_EQ(setting->SetString(0x10001, nullptr, u"a@example.com"), S_OK);
    EXPECT_EQ(setting->SetString(0x10002, nullptr, u"secret"), S_OK);
    EXPECT_EQ(setting->SetString(0x10003, nullptr, u"00-11-22-33-44-55"), S_OK);
    ASSERT_EQ(m_storage->Unlock(6), S_OK);
    for (const WCHAR* name : kWatched) ASSERT_EQ(m_storage->AddEventHandler(name, EventLog::Record, &m_events), S_OK);
    m_session = ComPtr<IServicesProvider>::Attach(new FakeSession(m_storage.Get()));
    m_handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactUpload::Create(m_session.Get()));
    ASSERT_TRUE(m_handler);
  }
  void TearDown() override {
    m_handler = nullptr;
    m_session = nullptr;
    if (m_storage) {
      for (const WCHAR* name : kWatched) m_storage->RemoveEventHandler(name, EventLog::Record);
    }
    m_storage = nullptr;
    m_manager = nullptr;
    m_loader.CallServiceStorageUninitialize();
  }

  CServiceCommandContactUpload* Handler() { return static_cast<CServiceCommandContactUpload*>(m_handler.Get()); }

  HRESULT Command(const WCHAR* name = u"SYNC_CONTACTS") {
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    DWORD action = 0;
    const HRESULT hr = m_handler->RecieveCommand(name, document.Get(), nullptr, &action, nullptr);
    EXPECT_EQ(action, 0u);
    return hr;
  }

  void Raise(const WCHAR* name) {
    auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
    ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
    ASSERT_EQ(m_storage->Dispatch(event.Get()), S_OK);
  }

  // Appends a contact; its record number.
  DWORD AddContact(const Fields& fields, INT flags) {
    EXPECT_EQ(m_storage->Lock(6), S_OK);
    ComPtr<IDataBase> database;
    if (!m_storage->GetDataBase(0x20002, 0x30001, database.Put(), 0)) {
      EXPECT_EQ(m_storage->CreateDataBase(0x20002, 0x30001), S_OK);
      EXPECT_TRUE(m_storage->GetDataBase(0x20002, 0x30001, database.Put(), 0));
    }
    DWORD record = 0;
    EXPECT_EQ(database->AppendRecord(&record), S_OK);
    EXPECT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    for (const auto& [field, text] : fields) {
      EXPECT_EQ(database->SetFieldString(field, text.c_str(), DWORD(text.size())), S_OK);
    }
    EXPECT_EQ(database->SetInt(F_FLAGS, flags), S_OK);
    EXPECT_EQ(database->Flush(), S_OK);
    EXPECT_EQ(m_storage->Unlock(6), S_OK);
    return record;
  }

  // The contact database, reloaded from the file.
  ComPtr<IDataBase> Contacts() {
    ComPtr<IDataBase> database;
    EXPECT_EQ(m_storage->Lock(4), S_OK);
    m_storage->GetDataBase(0x20002, 0x30001, database.Put(), 0);
    m_storage->Unlock(4);
    return database;
  }

  std::vector<INT> AllFlags() {
    std::vector<INT> flags;
    auto database = Contacts();
    if (!database) return flags;
    for (DWORD i = 0; i < database->GetRecordCount(); ++i) {
      EXPECT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
      INT value = -1;
      database->GetInt(F_FLAGS, &value);
      flags.push_back(value);
    }
    return flags;
  }

  std::string Text(DWORD record, DWORD field) {
    auto database = Contacts();
    if (!database || database->MoveTo(DB_MOVE_BEGIN, LONG(record)) != S_OK) return "<no record>";
    return FieldText(database.Get(), field);
  }

  std::string Setting(DWORD id) {
    ComPtr<ISmartStore> setting;
    if (m_storage->Lock(4) != S_OK) return "<lock>";
    std::string text = "<none>";
    if (m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) {
      WCHAR* value = nullptr;
      DWORD capacity = 0;
      if (SUCCEEDED(setting->GetString(id, nullptr, &value, &capacity)) && value) text = Utf8(value);
      delete[] value;
    }
    m_storage->Unlock(4);
    return text;
  }

  // The stored contact version.
  std::string Version() {
    ComPtr<ISmartStore> setting;
    if (m_storage->Lock(4) != S_OK) return "<lock>";
    std::string text = "<none>";
    UINT version = 0;
    if (m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) &&
        SUCCEEDED(setting->GetUInt(0x10013, nullptr, &version))) {
      text = std::to_string(version);
    }
    m_storage->Unlock(4);
    return text;
  }

  // The data object of the last request, as the servlet decodes it.
  Json::Value LastData(const FakeServlet& servlet) {
    const auto requests = servlet.Requests();
    if (requests.empty()) return {};
    const std::string* data = requests.back().Field("data");
    if (!data) return {};
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(*data, root) || !root.isArray() || root.size() != 2) return {};
    return root[1];
  }

  testing_support::TempRoot m_root;
  FakeServlet m_servlet;
  ScopedEnv m_host{"VANTYX_SERVLET_HOST", "127.0.0.1"};
  ScopedEnv m_port{"VANTYX_SERVLET_PORT", std::to_string(m_servlet.Port())};
  testing_support::ScopedFixedClock m_clock{SYSTEMTIME{2026, 12, 6, 12, 21, 5, 9, 0}};
  CStorageLoader m_loader{u"VantyxStorage.DLL"};
  ComPtr<IServiceStorageManager> m_manager;
  ComPtr<IServiceStorage> m_storage;
  EventLog m_events;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_handler;
};

TEST_F(ContactSyncTest, EmptyRequestIsExactAndThePassStillCompletes) {
  EXPECT_EQ(Command(u"sync_contacts"), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  const auto request = m_servlet.Requests().back();
  EXPECT_EQ(request.path, "/servlet/SyncJson");
  EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body, std::string(R"(data=[{"function":"login","password":")") + kPasswordMd5 +
                              R"(","username":"a@example.com"},)" +
                              R"({"deviceid":"701089","function":"contact","method":1,"version":0}])" + "\n");
  EXPECT_EQ(Setting(0x70001), kPassStamp);
  // Another command name is not ours.
  EXPECT_EQ(Command(u"SYNC_SMS"), S_OK);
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
  const Row rows[] = {
      {0x00, 0x00, 0x00, 0x00}, {0x01, 0x08, 0x00, 0x00}, {0x02, 0x10, 0x00, 0x00},
      {0x03, 0x0A, 0x02, 0x00}, {0x05, 0x08, 0x00, 0x00}, {0x40, 0x40, 0x40, 0x40},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    AddContact({{F_NAME, u"c" + std::u16string(1, char16_t('0' + i))}}, rows[i].before);
  }
  const auto column = [&](INT Row::*field) {
    std::vector<INT> flags;
    for (const Row& row : rows) flags.push_back(row.*field);
    return flags;
  };

  // The servlet is down: the pass fails before anything is cleared.
  {
    FakeServlet down;
    const unsigned short port = down.Port();
    down.Stop();
    ScopedEnv downPort("VANTYX_SERVLET_PORT", std::to_string(port));
    EXPECT_EQ(Command(), S_OK);
  }
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeCONTACTFail"));
  EXPECT_EQ(AllFlags(), column(&Row::whenPostFails));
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
  ASSERT_TRUE(m_servlet.WaitForRequests(2));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"YzE= add", "YzI= del", "YzM= add", "YzQ= add"}));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"YzM= del"}));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_servlet.Requests().size(), 2u);
}

TEST_F(ContactSyncTest, EventPassesReportRunningAndFinishPhonePassesNeither) {
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  testing_support::GiveOtherThreadsTime();
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeRunning"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeContactFinish"));

  Raise(u"ServiceStorageEventSynchronzeAll");  // starts a pass with nothing to send
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeRunning"));
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeContactFinish"));
  EXPECT_TRUE(m_servlet.WaitForRequests(2));

  // A contact change starts a pass only while a record carries change flags.
  Raise(u"ServiceStorageEventContact");
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_servlet.Requests().size(), 2u);
  AddContact({{F_NAME, u"Alice"}}, 0x01);
  Raise(u"ServiceStorageEventContact");
  ASSERT_TRUE(m_servlet.WaitForRequests(3));
  EXPECT_TRUE(Eventually([&] { return AllFlags() == std::vector<INT>{0}; }));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeCONTACTFail"));
}

TEST_F(ContactSyncTest, WrongTypedMembersLeaveEverythingAsItWas) {
  const std::string good = Entry(kB64Bob, {Item(1, false, std::string(R"("DATA":")") + kB64Email + R"(")")});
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
  AddContact({{F_NAME, u"Alice"}, {F_EMAIL, u"a@b.c"}}, 0);
  size_t count = 0;
  for (const std::string& reply : cases) {
    m_servlet.EnqueueJson(reply);
    EXPECT_EQ(Command(), S_OK);
    ASSERT_TRUE(m_servlet.WaitForRequests(++count));
    EXPECT_EQ(Version(), "<none>") << reply.substr(0, 200);
    auto database = Contacts();
    ASSERT_TRUE(database);
    EXPECT_EQ(database->GetRecordCount(), 1u) << reply.substr(0, 200);
    EXPECT_EQ(Text(0, F_EMAIL), "a@b.c");
  }
  testing_support::GiveOtherThreadsTime();
  EXPECT_FALSE(m_events.Has("ServiceStorageEventContact"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeCONTACTFail"));
}

TEST_F(ContactSyncTest, RequestRecordsOfEachKind) {
  AddContact({{F_NAME, u"Ann"}, {F_EMAIL, u"x+y z@b.c"}, {F_ORG, u"Acme"}, {F_MOBILE, u"1"}}, 0x01);
  AddContact({{F_NAME, u"Del"},
              {F_ORG, u"Acme"},
              {F_STREET, u"Main St"},
              {F_MORE_EMAILS, u"[{\"del\":false,\"mimetype\":1,\"value\":{\"DATA\":\"falseAb=\"}},"
                              u"{\"del\":false,\"mimetype\":1,\"value\":{\"DATA\":\"q\\\"b\\\\s\"}}]"}},
             0x02);
  AddContact({{F_NAME, u"Mod"}, {0x1024, u"mod"}, {F_MOBILE, u"1"}, {F_MOBILE_NEW, u"2"}, {F_STREET, u"s"}}, 0x04);
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  // A "+" of a base64 text travels percent-encoded, so form decoding keeps it.
  const std::string body = m_servlet.Requests().back().body;
  EXPECT_NE(body.find("eCt5IHpAYi5j"), std::string::npos) << body;  // "x+y z@b.c"
  Json::Value data = LastData(m_servlet);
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
    records.pop_back();
    EXPECT_EQ(records, expected[i]) << i;
  }
  EXPECT_EQ(data["params"][2]["displayname"].asString(), "TW9k");
  EXPECT_TRUE(Eventually([&] { return AllFlags() == std::vector<INT>{0, 0, 0}; }));
  // The modified contact's new values are now its synchronised ones.
  EXPECT_EQ(Text(2, F_MOBILE), "2");
}

class ContactReplyTest : public ContactSyncTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ContactReplyTest, AppliesTheReply) {
  const ReplyCase& c = GetParam();
  AddContact(
      {{F_NAME, u"Alice"}, {F_EMAIL, u"a@b.c"}, {F_MOBILE, u"13800000000"}, {F_NOTE, u"old"}, {F_KEY, u"stored"}}, 0);
  m_servlet.EnqueueJson(c.reply);
  EXPECT_EQ(Command(), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  EXPECT_EQ(Version(), c.version);
  EXPECT_EQ(Setting(0x70001), kPassStamp);
  auto database = Contacts();
  ASSERT_TRUE(database);
  ASSERT_EQ(database->GetRecordCount(), c.records.size());
  for (size_t r = 0; r < c.records.size(); ++r) {
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    EXPECT_EQ(bool(database->IsRecordMarked()), c.marked[r]) << r;
    for (const auto& [field, text] : c.records[r]) {
      EXPECT_EQ(FieldText(database.Get(), field), text) << r << " field 0x" << std::hex << field;
    }
  }
  if (c.changed) {
    EXPECT_TRUE(m_events.Saw("ServiceStorageEventContact"));
  } else {
    testing_support::GiveOtherThreadsTime();
    EXPECT_FALSE(m_events.Has("ServiceStorageEventContact"));
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ContactReplyTest, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.what)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

TEST_F(ContactSyncTest, FactoryTableMakesBothContactHandlers) {
  std::vector<ComPtr<IServiceCommandHandler>> handlers;
  CreateServiceCommandHandlers(m_session.Get(), &handlers);
  IServiceCommandHandler* upload = FindServiceCommandHandler(handlers, u"sync_contacts");
  IServiceCommandHandler* restore = FindServiceCommandHandler(handlers, u"CONTACT_RESTORE");
  ASSERT_TRUE(upload && restore);
  EXPECT_EQ(upload->GetHandlerType(), ServiceCommandType("SCCU"));
  EXPECT_EQ(restore->GetHandlerType(), ServiceCommandType("SCCR"));
}

class ContactRestoreTest : public ContactSyncTest {
 protected:
  HRESULT Restore(IServiceCommandHandler* handler, const std::string& uuid) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><protocol version="2.0"><commands>)"
                            R"(<command name="CONTACT_RESTORE" uuid=")" +
                            uuid + R"("><params/></command></commands></protocol>)";
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    EXPECT_GE(document->LoadXML(platform::Utf8ToUtf16(xml).c_str()), 0);
    DWORD action = 0;
    const HRESULT hr = handler->RecieveCommand(u"CONTACT_RESTORE", document.Get(), nullptr, &action, nullptr);
    EXPECT_EQ(action, 0u);
    return hr;
  }

  static std::string ItemText(CServiceContact* body, DWORD id, const char* key) {
    LPWSTR buffer = nullptr;
    DWORD capacity = 0;
    std::string text = "<missing>";
    if (SUCCEEDED(body->GetStringAt(id, u"body/add", platform::Utf8ToUtf16(key).c_str(), &buffer, &capacity))) {
      text = Utf8(std::u16string(buffer, capacity));
    }
    delete[] buffer;
    return text;
  }

  testing_support::FakeUploadSink m_sink;
  ScopedEnv m_syncHost{"VANTYX_SYNC_HOST", "127.0.0.1"};
  ScopedEnv m_uploadPort{"VANTYX_SYNC_UPLOAD_PORT", std::to_string(m_sink.Port())};
};

TEST_F(ContactRestoreTest, SendsTheBodyOfThreeContacts) {
  AddContact({{F_NAME, u"Alice"}, {F_MOBILE, u"13800000000"}, {F_KEY, u"old"}}, 0x01);
  AddContact({{F_NAME, u"Bob"}}, 0x10);
  AddContact({{F_NAME, u"Carol"}, {0x100a, u"Boss"}, {F_STREET, u"Main St"}}, 0x00);
  AddContact({{F_NAME, u"Dave"}}, 0x04);
  AddContact({{F_NAME, u"Eve"}}, 0x00);
  {
    ASSERT_EQ(m_storage->Lock(6), S_OK);
    ComPtr<IDataBase> database;
    ASSERT_TRUE(m_storage->GetDataBase(0x20002, 0x30001, database.Put(), 0));
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(database->SetInt64(0x1011, 42), S_OK);
    ASSERT_EQ(database->MarkRecord(3), S_OK);  // Dave is in the recycle bin
    ASSERT_EQ(database->Flush(), S_OK);
    ASSERT_EQ(m_storage->Unlock(6), S_OK);
  }
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactRestoreUpload::Create(m_session.Get()));
  ASSERT_TRUE(handler);
  EXPECT_EQ(Restore(handler.Get(), "77"), S_OK);
  ASSERT_TRUE(m_sink.WaitForUploads(1));
  const testing_support::FakeUpload upload = m_sink.Uploads().at(0);
  EXPECT_EQ(upload.uuid, "77");
  EXPECT_EQ(upload.path, "contact");
  EXPECT_TRUE(upload.complete);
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
  for (BOOL more = body->GetFirstItem(0x20001, nullptr, &buffer, &capacity); more;
       more = body->GetNextItem(&buffer, &capacity)) {
    keys.push_back(Utf8(std::u16string(buffer, capacity)));
  }
  delete[] buffer;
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
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "0"), "PC20261212210509");
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "2"), "PC22261212210509");
  EXPECT_EQ(ItemText(body.Get(), 0x20013, "4"), "PC24261212210509");

  // Sent records: FLAGS 8, the new key, no GUID; the deleted one 0; the one in the
  // recycle bin as it was.
  EXPECT_EQ(AllFlags(), (std::vector<INT>{0x08, 0x00, 0x08, 0x04, 0x08}));
  EXPECT_EQ(Text(0, F_KEY), "PC20261212210509");
  EXPECT_EQ(Text(4, F_KEY), "PC24261212210509");
  auto database = Contacts();
  ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  INT64 guid = 0;
  EXPECT_TRUE(FAILED(database->GetInt64(0x1011, &guid)));
}

}  // namespace
