// Where the LAN part reaches the sync service, and the form encoding of its values.
#include "transfer_program/lan/sync_service.h"

#include <gtest/gtest.h>

#include "tests/transfer_program/lan/sync_service_support.h"

namespace {

using lan_testing::ScopedEnv;

// The target is read from the environment that ScopedEnv sets; the inner block's https settings
// hold only within it, and the http ones follow.
TEST(SyncService, HttpsUnlessTheConfigurationSaysHttp) {
  ScopedEnv host("VANTYX_SYNC_HOST", "sync.example.net");
  {
    ScopedEnv scheme("VANTYX_SYNC_FORMS_SCHEME", "https");
    // With https and an empty port, the port is 443.
    ScopedEnv port("VANTYX_SYNC_FORMS_PORT", "");
    const SyncServiceTarget target = GetSyncServiceTarget();
    EXPECT_EQ(target.host, "sync.example.net");
    EXPECT_TRUE(target.https);
    EXPECT_EQ(target.port, 443);
    EXPECT_EQ(target.agent, "岚屿坊 8");  // the application's title
    std::string url;
    ASSERT_TRUE(BuildSyncServiceUrl(target, kDeviceListPath, &url));
    EXPECT_EQ(url, "https://sync.example.net:443/pc/mobileDevice");
  }
  ScopedEnv scheme("VANTYX_SYNC_FORMS_SCHEME", "http");
  ScopedEnv port("VANTYX_SYNC_FORMS_PORT", "8080");
  SyncServiceTarget target = GetSyncServiceTarget();
  std::string url;
  ASSERT_TRUE(BuildSyncServiceUrl(target, kUploadPath, &url));
  EXPECT_EQ(url, "http://sync.example.net:8080/pc/file/upload");

  // Credentials go to configured hosts only.
  for (const char* elsewhere : {"evil.example.net", "sync.example.net.evil", "", "sync.example.net/x"}) {
    // The URL is refused for any host but the configured one: another name, a name that only
    // starts with it, an empty one, or one with a path.
    target.host = elsewhere;
    EXPECT_FALSE(BuildSyncServiceUrl(target, kUploadPath, &url)) << elsewhere;
  }
}

TEST(SyncService, TheAccountIsTheApplicationStatesLogin) {
  AppState state;
  CAppStateSyncAccount account(state);
  std::string name = "old", password = "old";
  EXPECT_FALSE(account.SignedInAccount(&name, &password));
  // The UTF-16 login comes back as the narrow bytes the test spells out; the '%' is kept as it is,
  // with no form encoding here.
  state.SetLogin(u"ann@例.com", u"p%中");
  ASSERT_TRUE(account.SignedInAccount(&name, &password));
  EXPECT_EQ(name, "ann@\xE4\xBE\x8B.com");
  EXPECT_EQ(password, "p%\xE4\xB8\xAD");
  // ResetLogin makes the account report no sign-in again.
  state.ResetLogin();
  EXPECT_FALSE(account.SignedInAccount(&name, &password));
}

}  // namespace
