/*
 * Checks how endpoint settings are read from environment variables and how URLs and hosts are
 * judged against them. Each ScopedEnv sets or clears one variable for its scope, and a later one
 * for the same name takes over from the earlier, so a test can check the defaults first and then
 * the overrides. GetSyncEndpoints and GetMessagingEndpoints are read afresh after each change.
 * WebPageUrl builds a browser address, IsConfiguredHost matches the hosts that may receive
 * credentials, and IsAllowedRedirectUrl and IsAllowedRedirectHost admit redirect targets by
 * scheme, host and port.
 */
#include "common/net/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace {

using testing_support::ScopedEnv;

TEST(Endpoints, DefaultsAndOverrides) {
  ScopedEnv host("VANTYX_SYNC_HOST", std::nullopt);
  ScopedEnv session("VANTYX_SYNC_SESSION_PORT", std::nullopt);
  ScopedEnv upload("VANTYX_SYNC_UPLOAD_PORT", "70000");  // out of range: default kept
  // If 70000 were cut to 16 bits it would become 4464; the expected 9001 shows the value is
  // rejected outright and the default kept.
  SYNC_ENDPOINTS e = GetSyncEndpoints();
  EXPECT_FALSE(e.syncHost.empty());
  EXPECT_EQ(e.sessionPort, 10000);
  EXPECT_EQ(e.webPort, 80);
  EXPECT_EQ(e.uploadPort, 9001);

  // These overrides shadow the variables cleared above for the rest of the test, and a port inside
  // the range is taken as written.
  ScopedEnv host2("VANTYX_SYNC_HOST", "127.0.0.1");
  ScopedEnv session2("VANTYX_SYNC_SESSION_PORT", "40123");
  e = GetSyncEndpoints();
  EXPECT_EQ(e.syncHost, "127.0.0.1");
  EXPECT_EQ(e.sessionPort, 40123);
}

TEST(Endpoints, MessagingServiceAndItsFileServer) {
  ScopedEnv host("VANTYX_IM_HOST", std::nullopt);
  ScopedEnv port("VANTYX_IM_PORT", std::nullopt);
  ScopedEnv filePort("VANTYX_IM_FILE_PORT", "0");  // not a port: default kept
  MESSAGING_ENDPOINTS e = GetMessagingEndpoints();
  EXPECT_FALSE(e.host.empty());
  EXPECT_EQ(e.port, 9000);
  EXPECT_EQ(e.fileServerPort, 9003);

  ScopedEnv host2("VANTYX_IM_HOST", "127.0.0.1");
  ScopedEnv port2("VANTYX_IM_PORT", "40124");
  ScopedEnv filePort2("VANTYX_IM_FILE_PORT", "40125");
  e = GetMessagingEndpoints();
  EXPECT_EQ(e.host, "127.0.0.1");
  EXPECT_EQ(e.port, 40124);
  EXPECT_EQ(e.fileServerPort, 40125);
}

TEST(Endpoints, TheWebHostSpeaksHttpsUnlessConfiguredOtherwise) {
  ScopedEnv scheme("VANTYX_WEB_SCHEME", std::nullopt);
  ScopedEnv port("VANTYX_WEB_PORT", std::nullopt);
  SYNC_ENDPOINTS e = GetSyncEndpoints();
  EXPECT_TRUE(e.webHostHttps);
  EXPECT_EQ(e.webHostPort, 443);
  // The scheme value is matched without regard to case, and with no port set the port follows that
  // scheme's default of 80.
  ScopedEnv plain("VANTYX_WEB_SCHEME", "HTTP");
  e = GetSyncEndpoints();
  EXPECT_FALSE(e.webHostHttps);
  EXPECT_EQ(e.webHostPort, 80);
  ScopedEnv other("VANTYX_WEB_SCHEME", "ftp");  // anything else stays secure
  // An explicit port wins over the default of the scheme, which stays https.
  ScopedEnv port2("VANTYX_WEB_PORT", "8443");
  e = GetSyncEndpoints();
  EXPECT_TRUE(e.webHostHttps);
  EXPECT_EQ(e.webHostPort, 8443);
}

// A page for the browser goes where the account forms go: their scheme, host and port.
TEST(Endpoints, WebPagesAreOnTheFormsSchemeHostAndPort) {
  ScopedEnv host("VANTYX_WEB_HOST", "127.0.0.1");
  const struct {
    std::optional<std::string> scheme, port;
    const char* url;
  } rows[] = {
      {std::nullopt, std::nullopt, "https://127.0.0.1/setting"},
      {"http", std::nullopt, "http://127.0.0.1/setting"},
      {"http", "80", "http://127.0.0.1/setting"},
      {"http", "41234", "http://127.0.0.1:41234/setting"},
      {std::nullopt, "41234", "https://127.0.0.1:41234/setting"},
      {std::nullopt, "80", "https://127.0.0.1:80/setting"},
      {"http", "443", "http://127.0.0.1:443/setting"},
  };
  // The port is written only when it differs from the chosen scheme's default: http with 80 drops
  // it, while https with 80 and http with 443 keep it.
  for (const auto& row : rows) {
    ScopedEnv scheme("VANTYX_WEB_SCHEME", row.scheme);
    ScopedEnv port("VANTYX_WEB_PORT", row.port);
    EXPECT_EQ(WebPageUrl("/setting"), row.url);
  }
}

TEST(Endpoints, CredentialsAndRedirectsOnlyToConfiguredHosts) {
  ScopedEnv sync("VANTYX_SYNC_HOST", "sync.example.test");
  ScopedEnv web("VANTYX_WEB_HOST", "web.example.test");
  ScopedEnv servlet("VANTYX_SERVLET_HOST", "127.0.0.1");
  ScopedEnv messaging("VANTYX_IM_HOST", "im.example.test");  // the messaging password goes there
  // Hosts match without regard to case but only in full, so a configured name followed by further
  // labels is refused, and so is an empty name.
  EXPECT_TRUE(IsConfiguredHost("SYNC.example.test"));
  EXPECT_TRUE(IsConfiguredHost("127.0.0.1"));
  EXPECT_TRUE(IsConfiguredHost("Im.Example.Test"));
  EXPECT_FALSE(IsConfiguredHost("im.example.test.evil"));
  EXPECT_FALSE(IsConfiguredHost("sync.example.test.evil"));
  EXPECT_FALSE(IsConfiguredHost(""));

  // Redirects go to configured web endpoints only, each on its own scheme and port.
  ScopedEnv syncWeb("VANTYX_SYNC_WEB_PORT", std::nullopt);         // http on 80
  ScopedEnv formsScheme("VANTYX_SYNC_FORMS_SCHEME", std::nullopt);  // https on 443
  ScopedEnv formsPort("VANTYX_SYNC_FORMS_PORT", std::nullopt);
  ScopedEnv webScheme("VANTYX_WEB_SCHEME", std::nullopt);  // https on 443
  ScopedEnv webPort("VANTYX_WEB_PORT", std::nullopt);
  ScopedEnv servletPort("VANTYX_SERVLET_PORT", "8080");  // http on 8080
  ScopedEnv noEntries("VANTYX_REDIRECT_HOSTS", std::nullopt);
  struct Case {
    const char* url;
    bool allowed;
  };
  // Each configured web endpoint admits only its own scheme and port. The sync host takes http on
  // 80 for its web port and https on 443 for its forms, so both pass there, while 8443 does not.
  const Case cases[] = {
      {"https://web.example.test/file.bin", true},
      {"HTTPS://Web.Example.Test:443/x?y", true},
      {"http://web.example.test/file.bin", false},  // another scheme
      {"https://web.example.test:8443/file.bin", false},  // another port
      {"http://sync.example.test/pc/file/download", true},
      {"http://sync.example.test:80/x", true},
      {"https://sync.example.test/pc/form", true},
      {"http://sync.example.test:8443/x", false},
      {"http://127.0.0.1:8080/up", true},
      {"http://127.0.0.1:1234/up", false},
      {"https://127.0.0.1:8080/up", false},
      {"http://im.example.test:9003/", false},  // the messaging host speaks no http
      {"http://other.example.test/file.bin", false},
      {"ftp://sync.example.test/file.bin", false},
      {"file:///etc/passwd", false},
      {"http://sync.example.test@other.example.test/", false},
      {"http://sync.example.test:80@other.example.test/", false},
      {"http://sync.example.test.other.example.test/", false},
      {"http://sync.example.test:/x", false},
      {"http://sync.example.test:65616/x", false},
      {"sync.example.test/file.bin", false},
      {"http:///file.bin", false},
  };
  // Also refused: a configured name used as user info before @, a colon with no port after it, a
  // port above 65535 such as 65616, a URL with no scheme and one with an empty host.
  for (const Case& c : cases) EXPECT_EQ(IsAllowedRedirectUrl(c.url), c.allowed) << c.url;
}

// Further redirect entries take transfers, never credentials; each admits its own scheme
// and port, the default port of a scheme made explicit.
TEST(Endpoints, RedirectEntriesAdmitTheirOwnSchemeAndPort) {
  ScopedEnv sync("VANTYX_SYNC_HOST", "sync.example.test");
  // Entries are split on commas with spaces trimmed. A bare host admits http on 80 and https on
  // 443, host:port admits both schemes on that port only, and a scheme without a port fixes that
  // scheme's default port. An entry holding a space or a path admits nothing.
  ScopedEnv extra("VANTYX_REDIRECT_HOSTS",
                  "files1.example.test, 10.0.0.7:8080,http://127.0.0.1:40123 , https://[::1], bad entry,http://x/p");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://FILES1.example.test/x", true},
      {"http://files1.example.test/x", true},
      {"http://files1.example.test:443/x", false},
      {"http://files1.example.test:8080/x", false},
      {"http://10.0.0.7:8080/x", true},
      {"https://10.0.0.7:8080/x", true},
      {"http://10.0.0.7/x", false},
      {"http://127.0.0.1:40123/f", true},
      {"http://127.0.0.1:40124/f", false},  // another port of the same host
      {"https://127.0.0.1:40123/f", false},  // another scheme
      {"http://127.0.0.1/f", false},
      {"https://[::1]/x", true},
      {"https://[::1]:8443/x", false},
      {"http://bad/x", false},
      {"http://x/p", false},  // an entry with a path admits nothing
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedRedirectUrl(c.url), c.allowed) << c.url;

  // A host of an entry may take an upload on a port the command names.
  EXPECT_TRUE(IsAllowedRedirectHost("10.0.0.7"));
  EXPECT_TRUE(IsAllowedRedirectHost("127.0.0.1"));
  EXPECT_TRUE(IsAllowedRedirectHost("SYNC.example.test"));
  // A longer address that begins with an entry's host is refused, because the whole host must
  // match.
  EXPECT_FALSE(IsAllowedRedirectHost("10.0.0.70"));
  EXPECT_FALSE(IsAllowedRedirectHost(""));
  // Entry hosts never join the credential hosts checked by IsConfiguredHost.
  EXPECT_FALSE(IsConfiguredHost("10.0.0.7"));
}

}  // namespace
