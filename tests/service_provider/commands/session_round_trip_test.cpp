// The handlers inside a real account session, against the fake sync server: the LOGIN
// that the login handler writes, a phone's LIST_DIR answered by the folder handler, and
// the keep-alive handler's ALIVE once the interval has passed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <pugixml.hpp>
#include <string>

#include "platform/base/last_error.h"
#include "platform/reg/registry.h"
#include "service_provider/pc_client_service.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using namespace session_testing;
using platform::ComPtr;
using testing_support::FakeSyncReply;
using testing_support::FakeSyncServer;

// The first received document whose command or notification has this name; empty if none.
std::string Find(const FakeSyncServer& server, const std::string& name) {
  // Searches every document received so far, in order, matching either the command name or the
  // notification name.
  for (const std::string& document : server.Documents()) {
    if (testing_support::SyncCommandName(document) == name || testing_support::SyncNotificationName(document) == name)
      return document;
  }
  return {};
}

std::string Select(const std::string& document, const char* xpath) {
  pugi::xml_document doc;
  if (!doc.load_string(document.c_str())) return "<unparsed>";
  const pugi::xpath_node node = doc.select_node(xpath);
  if (!node) return "<none>";
  return node.attribute() ? node.attribute().value() : node.node().text().get();
}

// Drives the session end to end: storage settings are written first, server replies are scripted,
// then the session starts and the test waits on documents the server receives.
TEST(SessionRoundTrip, LoginListDirAndAliveThroughTheSession) {
  testing_support::TempRoot root;
  FakeSyncServer server;
  ScopedSyncEndpoint endpoint(server.Port());
  SteppingClock clock;
  ComPtr<IServiceStorageManager> manager = OpenManager(platform::Utf8ToUtf16(root.Path()));
  ASSERT_TRUE(manager);
  ComPtr<IServiceStorage> storage = AddAccount(manager.Get(), u"alice@example.com");
  ASSERT_TRUE(storage);
  // The account's owner, whose rights the listing runs with: the current user.
  platform::RegistryKey ownerKey;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\岚屿坊\\Login\\alice@example.com",
                                                        platform::KEY_ALL_ACCESS, &ownerKey),
            platform::ERROR_SUCCESS);
  // A folder shared under the name "Docs" holds one file whose name contains both quote
  // characters, to check that they are escaped in the listing's XML attributes.
  const std::string share = root / "share";
  ASSERT_EQ(::mkdir(share.c_str(), 0700), 0);
  testing_support::PutFile(share + "/it's \"here\".txt", "hello");
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  {
    ComPtr<ISmartStore> setting;
    ASSERT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    // The text set here as 0x10002 is the value the LOGIN is later expected to carry as PASSWORD.
    EXPECT_EQ(setting->SetString(0x10002, nullptr, u"secret"), S_OK);
    // Adds shared-folder item "1" and sets its path, its shared name and a zero value for that
    // item.
    EXPECT_EQ(setting->AddItem(0x20012, nullptr, u"1"), S_OK);
    EXPECT_EQ(setting->SetStringAt(0x20014, nullptr, u"1", platform::Utf8ToUtf16(share).c_str()), S_OK);
    EXPECT_EQ(setting->SetStringAt(0x20015, nullptr, u"1", u"Docs"), S_OK);
    EXPECT_EQ(setting->SetUIntAt(0x20016, nullptr, u"1", 0), S_OK);
  }
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);

  // One scripted LOGIN reply, and one ALIVE reply for each of up to ten timer steps below.
  server.ScriptReply("LOGIN", FakeSyncReply{NotificationDocument("LOGIN", 0)});
  for (int i = 0; i < 10; ++i) server.ScriptReply("ALIVE", FakeSyncReply{NotificationDocument("ALIVE", 0)});
  auto session = ComPtr<IServicesProvider>::Attach(CPCClientService::Create(storage.Get()));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Start(), S_OK);

  // The first document the server receives is waited for before the login parameters are checked.
  ASSERT_TRUE(server.WaitForDocuments(1));
  const std::string login = Find(server, "LOGIN");
  EXPECT_EQ(Select(login, "//param[@name='EMAIL']/@value"), "alice@example.com");
  EXPECT_EQ(Select(login, "//param[@name='PASSWORD']/@value"), "secret");

  // A LIST_DIR command from the phone side for page 1 of "Docs", ten entries a page.
  server.Push(FakeSyncReply{kDeclaration +
                            R"(<protocol version="2.0" uuid="p7"><commands><command name="LIST_DIR" uuid="c7">)"
                            R"(<params><param name="VERSION" value="1"/><param name="PATH" value="Docs"/>)"
                            R"(<param name="PAGENO" value="1"/><param name="PAGESIZE" value="10"/>)"
                            R"(<param name="PASSWORD" value="null"/></params></command></commands></protocol>)"});
  ASSERT_TRUE(server.WaitForDocuments(2));
  const std::string listing = Find(server, "LIST_DIR");
  // The reply is a notification carrying the command's uuid "c7" and return code 0.
  EXPECT_EQ(Select(listing, "//notification_command/@uuid"), "c7");
  EXPECT_EQ(Select(listing, "//notification_command/return"), "0");
  EXPECT_EQ(Select(listing, "//notification_command/dir/file/@name"), "it's \"here\".txt");
  // The length is the file's size in bytes: "hello" is 5.
  EXPECT_EQ(Select(listing, "//notification_command/dir/file/@length"), "5");

  // The keep-alive timer started at an idle step; once the interval has passed, ALIVE goes out.
  bool alive = false;
  // Each step moves the clock 20000 ms and waits up to two seconds for a new document. It stops at
  // the first ALIVE, or after ten steps.
  for (int i = 0; i < 10 && !alive; ++i) {
    const size_t before = server.Documents().size();
    clock.Advance(20000);
    alive = server.WaitForDocuments(before + 1, std::chrono::seconds(2)) && !Find(server, "ALIVE").empty();
  }
  ASSERT_TRUE(alive);
  EXPECT_EQ(Select(Find(server, "ALIVE"), "//param[@name='EMAIL']/@value"), "alice@example.com");
  // FREQUENCE carries the keep-alive interval in milliseconds, the same 20000 the clock steps by.
  EXPECT_EQ(Select(Find(server, "ALIVE"), "//param[@name='FREQUENCE']/@value"), "20000");

  // Shuts the session down and releases it before the storage and the manager, then closes the
  // manager last.
  session->Shutdown();
  session.Reset();
  storage.Reset();
  manager.Reset();
  CloseManager();
}

}  // namespace
