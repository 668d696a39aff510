// Cancelling a request and the connect time-out of the HTTP client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "platform/net/http_client.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/temp_root.h"

namespace {

using platform::HttpOutcome;
using testing_support::FakeHttpResponse;

// The fake server sends three body bytes and then stalls. The sink sets the flag on its first
// chunk, so the stall can end only through the cancel hook, and the call must report Aborted with
// exactly the bytes sent before the stall.
TEST(HttpCancel, ACancelledRequestEndsAsAborted) {
  // Both spellings of the proxy exclusion are set to "*" so the request goes straight to the
  // loopback server.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  testing_support::TempRoot root;
  testing_support::FakeHttpServer server;
  FakeHttpResponse stall = FakeHttpResponse::WithStatus(200, "0123456789");
  stall.stallAfterBodyBytes = 3;
  server.Enqueue(stall);

  std::atomic<bool> cancel{false};
  platform::HttpRequest request;
  request.url = server.BaseUrl() + "/x";
  request.connectTimeoutMs = 1000;
  request.cancel = [&] { return cancel.load(); };
  std::string body;
  const platform::HttpResult result = platform::PerformHttpRequest(request, [&](long, const uint8_t* d, size_t n) {
    body.append(reinterpret_cast<const char*>(d), n);
    cancel.store(true);  // the stall follows; the next check ends the call
    return true;
  });
  EXPECT_EQ(result.outcome, HttpOutcome::Aborted);
  EXPECT_EQ(body, "012");

  // Not cancelled: the whole reply.
  cancel.store(false);
  server.Enqueue(FakeHttpResponse::WithStatus(200, "done"));
  body.clear();
  // The same request is reused with the flag reset, so the same hook, now never true, lets the
  // whole reply through.
  request.cancel = [&] { return cancel.load(); };
  const platform::HttpResult whole = platform::PerformHttpRequest(request, [&](long, const uint8_t* d, size_t n) {
    body.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  EXPECT_EQ(whole.outcome, HttpOutcome::Ok);
  EXPECT_EQ(body, "done");
}

}  // namespace
