// A phone's download inside a running session, against the fake sync server and the fake
// servlet: a download that a redirect sends elsewhere fails as a direct one does and holds
// up no command behind it, and a stop of the provider (what the service's stop control
// and SIGTERM do) ends a session whose download stalls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/module/app_data_folder.h"
#include "platform/fs/roots.h"
#include "platform/reg/registry.h"
#include "service_provider/pc_client_service.h"
#include "service_provider/windows_service_provider.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/commands/transfer_test_support.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using namespace session_testing;
using platform::ComPtr;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;
using testing_support::FakeSyncReply;
using testing_support::FakeSyncServer;
using testing_support::ScopedEnv;

const std::u16string kAccount = u"alice@example.com";

// A "PULL_FILE" as the server relays it from a phone.
std::string PullFile(const std::string& uuid, const std::string& path, size_t size) {
  return kDeclaration + R"(<protocol version="2.0" uuid=")" + uuid + R"("><commands><command name="PULL_FILE" uuid=")" +
         uuid + R"("><params><param name="PATH" value=")" + path + R"("/><param name="SIZE" value=")" +
         std::to_string(size) + R"("/></params></command></commands></protocol>)";
}

// The "return" of the session's PULL_FILE answer to `uuid`; empty when there is none.
std::string PullReturn(const FakeSyncServer& server, const std::string& uuid) {
  for (const std::string& document : server.Documents()) {
    pugi::xml_document doc;
    if (!doc.load_string(document.c_str())) continue;
    const pugi::xml_node reply = doc.select_node("//notification_command[@name='PULL_FILE']").node();
    if (reply && std::string(reply.attribute("uuid").value()) == uuid) return reply.child("return").text().get();
  }
  return {};
}

// An account whose owner is the current user (its login key is in the user's own hive),
// with a download folder of the owner's, 0755.
class SessionTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_servlet.Port(), 0);
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    ASSERT_EQ(::mkdir(m_downloads.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_downloads.c_str(), 0755), 0);
    platform::RegistryKey owner;
    ASSERT_EQ(platform::RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\岚屿坊\\Login\\alice@example.com",
                                                          platform::KEY_ALL_ACCESS, &owner),
              platform::ERROR_SUCCESS);
    m_manager = OpenManager(testing_support::AppDataFolder());
    ASSERT_TRUE(m_manager);
    m_storage = AddAccount(m_manager.Get(), kAccount);
    ASSERT_TRUE(m_storage);
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    {
      ComPtr<ISmartStore> setting;
      ASSERT_TRUE(m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
      EXPECT_EQ(setting->SetString(0x20003, nullptr, platform::Utf8ToUtf16(m_downloads).c_str()), S_OK);
    }
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
    m_server.ScriptReply("LOGIN", FakeSyncReply{NotificationDocument("LOGIN", 0)});
  }
  void TearDown() override {
    m_storage.Reset();
    m_manager.Reset();
    CloseManager();
  }

  testing_support::TempRoot m_root;
  std::string m_downloads = m_root / "downloads";
  FakeSyncServer m_server;
  ScopedSyncEndpoint m_endpoint{m_server.Port()};
  FakeHttpServer m_servlet;  // the sync host's web endpoint, which PULL_FILE posts to
  ScopedEnv m_webPort{"VANTYX_SYNC_WEB_PORT", std::to_string(m_servlet.Port())};
  ComPtr<IServiceStorageManager> m_manager;
  ComPtr<IServiceStorage> m_storage;
};

// The servlet answers the post with a redirect to another allowed origin, which sends more
// than the command announced: the session answers -1 for it, as for the same body without
// the redirect, and at once answers the command behind it. The redirected request is a GET
// that announces no body, so its server answers at once instead of waiting for one.
TEST_F(SessionTransferTest, ARedirectedDownloadTooLongAnswersMinusOneAndTheNextCommandIsAnswered) {
  FakeHttpServer files;
  ASSERT_NE(files.Port(), 0);
  ScopedEnv allowed("VANTYX_REDIRECT_HOSTS", "http://127.0.0.1:" + std::to_string(files.Port()));
  m_servlet.Enqueue(FakeHttpResponse::Redirect(files.BaseUrl() + "/files/long.bin", 302));
  files.Enqueue(FakeHttpResponse::WithStatus(200, std::string(10000, 'x')));
  m_servlet.Enqueue(FakeHttpResponse::WithStatus(200, "ok"));

  auto session = ComPtr<IServicesProvider>::Attach(CPCClientService::Create(m_storage.Get()));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->Start(), S_OK);
  ASSERT_TRUE(m_server.WaitForDocuments(1));  // the login
  m_server.Push(FakeSyncReply{PullFile("p1", "long.bin", 4) + PullFile("p2", "next.txt", 2)});
  ASSERT_TRUE(m_server.WaitForDocuments(3));
  EXPECT_EQ(PullReturn(m_server, "p1"), "-1");
  EXPECT_EQ(PullReturn(m_server, "p2"), "0");
  EXPECT_EQ(transfer_tests::FolderNames(m_downloads), std::vector<std::string>{"next.txt"});
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/next.txt"), "ok");

  const auto requests = files.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/files/long.bin");
  EXPECT_FALSE(requests[0].HasHeader("Content-Length"));
  session->Shutdown();
}

// The servlet sends the reply's headers and part of its body, then nothing until it goes
// away. The provider's stop returns while the servlet still stalls, with every session
// thread joined.
TEST_F(SessionTransferTest, AStopEndsASessionWhoseDownloadStalls) {
  FakeHttpResponse stalled = FakeHttpResponse::WithStatus(200, std::string(100000, 'x'));
  stalled.stallAfterBodyBytes = 1000;
  m_servlet.Enqueue(stalled);
  m_storage.Reset();
  m_manager.Reset();
  CloseManager();

  auto provider = ComPtr<CVantyxWindowsServiceProvider>::Attach(new CVantyxWindowsServiceProvider);
  ASSERT_EQ(provider->Start(0, nullptr), S_OK);
  ASSERT_TRUE(m_server.WaitForDocuments(1));  // the session's login
  m_server.Push(FakeSyncReply{PullFile("p1", "big.bin", 100000)});
  ASSERT_TRUE(m_servlet.WaitForRequests(1));

  testing_support::Signal stopped;
  std::thread stopper([&] {
    EXPECT_EQ(provider->Stop(), S_OK);
    stopped.Set();
  });
  const bool stoppedFirst = stopped.Wait();
  EXPECT_TRUE(stoppedFirst) << "the stop waited for the stalled download";
  if (!stoppedFirst) m_servlet.Stop();  // ends the stall, so that the stop can be joined
  stopper.join();
  EXPECT_EQ(provider->Shutdown(), S_OK);
  provider.Reset();
  EXPECT_TRUE(transfer_tests::FolderNames(m_downloads).empty());
}

}  // namespace
