// The fake HTTP server's replies: the scripted ones first, then the responder's answer to
// each request by its contents.
#include "tests/fakes/fake_http_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/net/http_client.h"

namespace {

using testing_support::FakeHttpRequest;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

// Fetches BaseUrl() plus path through the platform HTTP client, gathers the body from the data
// callback and reports the result's status through the out parameter.
std::string Get(const FakeHttpServer& server, const std::string& path, long* status) {
  platform::HttpRequest request;
  request.url = server.BaseUrl() + path;
  std::string body;
  const platform::HttpResult result = platform::PerformHttpRequest(request, [&](long, const uint8_t* d, size_t n) {
    body.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  *status = result.status;
  return body;
}

TEST(FakeHttpServer, AScriptedReplyGoesBeforeTheResponderWhichAnswersByTheRequest) {
  // Both spellings of no_proxy are set to "*" so that a proxy configured in the environment is not
  // used for the loopback server.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  FakeHttpServer server;
  ASSERT_NE(server.Port(), 0);
  // Once a responder is set the default reply is never reached, so the 500 never appears below.
  server.SetDefaultResponse(FakeHttpResponse::WithStatus(500, "default"));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "scripted"));
  server.SetResponder([](const FakeHttpRequest& request) {
    return request.target == "/known" ? FakeHttpResponse::WithStatus(200, "known")
                                      : FakeHttpResponse::WithStatus(404, "unknown");
  });
  long status = 0;
  // The scripted reply wins once, even for a path the responder knows; later requests go to the
  // responder.
  EXPECT_EQ(Get(server, "/known", &status), "scripted");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Get(server, "/known", &status), "known");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Get(server, "/other", &status), "unknown");
  EXPECT_EQ(status, 404);
  EXPECT_EQ(server.Requests().size(), 3u);
}

}  // namespace
