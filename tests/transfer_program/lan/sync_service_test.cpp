// Where the LAN part reaches the sync service, and the form encoding of its values.
#include "transfer_program/lan/sync_service.h"

#include <gtest/gtest.h>

#include "tests/transfer_program/lan/sync_service_support.h"

namespace {

using lan_testing::ScopedEnv;

TEST(SyncService, HttpsUnlessTheConfigurationSaysHttp) {
  ScopedEnv host("VANTYX_SYNC_HOST", "sync.example.net");
  {
    ScopedEnv scheme("VANTYX_SYNC_FORMS_SCHEME", "https");
    ScopedEnv port("VANTYX_SYNC_FORMS_PORT", "");
    const SyncServiceTarget target = GetSyncServiceTarget();
    EXPECT_EQ(target.host, "sync.example.net");
    EXPECT_TRUE(target.https);
    EXPECT_EQ(target.port, 443);
    EXPECT_EQ(target.agent, "Parcelwing");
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
    target.host = elsewhere;
    EXPECT_FALSE(BuildSyncServiceUrl(target, kUploadPath, &url)) << elsewhere;
  }
}

TEST(SyncService, FormEncoding) {
  const struct {
    std::string in;
    const char* out;
  } rows[] = {
      {"a b-c", "a+b%2Dc"},
      {"\xC3\xA9", "%C3%A9"},
      {"a b%.txt", "a+b%25%2Etxt"},
      {"AZaz09", "AZaz09"},
      {std::string("\0~", 2), "%00%7E"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(FormEncodeBytes(row.in), row.out) << row.in;
}

}  // namespace
