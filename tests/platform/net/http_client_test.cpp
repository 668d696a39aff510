/*
 * Tests the HTTP client against a local fake server. Each fixture test queues replies on the
 * server, performs a request through a sink that collects the body, then checks the outcome, the
 * collected body and the requests the server recorded. The free functions that build a URL and
 * parse a reply head line by line are checked on their own with fixed inputs.
 */
#include "platform/net/http_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/temp_root.h"

namespace {

using platform::HttpOutcome;
using platform::HttpRequest;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

// Each test gets a fresh fake server and temporary root, and body holds what the sink received
// during the last Perform.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only, whatever proxy the environment names.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    ASSERT_NE(server.Port(), 0);
  }

  // The body is cleared first, so it reflects only this request; the sink returns true on every
  // chunk so the reply is read to its end.
  platform::HttpResult Perform(const HttpRequest& r) {
    body.clear();
    return platform::PerformHttpRequest(r, [this](long, const uint8_t* d, size_t n) {
      body.append(reinterpret_cast<const char*>(d), n);
      return true;
    });
  }

  testing_support::TempRoot root;
  FakeHttpServer server;
  std::string body;
};

TEST_F(HttpClientTest, PostSendsExactlyTheCallersHeadersAndBody) {
  server.Enqueue(FakeHttpResponse::WithStatus(200, "reply"));
  HttpRequest r;
  r.method = HttpRequest::Method::Post;
  r.url = server.BaseUrl() + "/servlet/x";
  r.headers = {"X-One: 1"};
  r.userAgent = "agent/1";
  // An all-zero 5000-byte payload checks that the body reaches the server byte for byte despite
  // embedded NULs. The Expect check below shows that no 100-continue header is added for a body
  // this size.
  const std::string payload(5000, '\0');  // binary and long enough for a 100-continue handshake
  r.body = payload.data();
  r.bodyLength = payload.size();
  platform::HttpResult res = Perform(r);
  EXPECT_EQ(res.outcome, HttpOutcome::Ok);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(body, "reply");

  // The server saw exactly one request, carrying only the caller's header and User-Agent, with no
  // default Accept, Content-Type or Expect line.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& q = requests[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/servlet/x");
  EXPECT_EQ(q.version, "HTTP/1.1");
  EXPECT_EQ(q.body, payload);
  ASSERT_TRUE(q.HasHeader("X-One"));
  EXPECT_EQ(*q.Header("User-Agent"), "agent/1");
  EXPECT_FALSE(q.HasHeader("Accept"));
  EXPECT_FALSE(q.HasHeader("Content-Type"));
  EXPECT_FALSE(q.HasHeader("Expect"));
}

TEST_F(HttpClientTest, StreamedBodyThatRunsShortFails) {
  HttpRequest r;
  r.method = HttpRequest::Method::Post;
  r.url = server.BaseUrl() + "/up";
  // bodyLength promises 10000 bytes, but the reader returns 0 after 6000, so the upload runs short
  // and must end as SendFailed.
  r.bodyLength = 10000;
  size_t given = 0;
  r.bodyReader = [&given](void* buffer, size_t size) -> size_t {
    if (given >= 6000) return 0;
    size_t n = std::min<size_t>(size, 6000 - given);
    memset(buffer, 'a', n);
    given += n;
    return n;
  };
  EXPECT_EQ(Perform(r).outcome, HttpOutcome::SendFailed);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOverHttpOnly) {
  server.Enqueue(FakeHttpResponse::Redirect("/next"));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "there"));
  HttpRequest r;
  r.url = server.BaseUrl() + "/first";
  platform::HttpResult res = Perform(r);
  EXPECT_EQ(res.outcome, HttpOutcome::Ok);
  EXPECT_EQ(body, "there");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].target, "/next");

  // The same request is reused; a redirect to a file: URL is not followed, so the call fails to
  // open and nothing reaches the sink.
  server.Enqueue(FakeHttpResponse::Redirect("file:///etc/passwd"));
  res = Perform(r);
  EXPECT_EQ(res.outcome, HttpOutcome::OpenFailed);
  EXPECT_EQ(body, "");
}

TEST_F(HttpClientTest, AtMostFiveRedirects) {
  // Every reply is a redirect. Six recorded requests mean the first one plus five followed
  // redirects; the sixth redirect is not followed and the call fails.
  server.SetDefaultResponse(FakeHttpResponse::Redirect("/again"));
  HttpRequest r;
  r.url = server.BaseUrl() + "/loop";
  EXPECT_EQ(Perform(r).outcome, HttpOutcome::OpenFailed);
  EXPECT_EQ(server.Requests().size(), 6u);  // the first request and five redirects
}

TEST_F(HttpClientTest, OtherSchemesAreRefused) {
  HttpRequest r;
  r.url = "file:///etc/hostname";
  EXPECT_EQ(Perform(r).outcome, HttpOutcome::OpenFailed);
  EXPECT_EQ(body, "");
}

TEST_F(HttpClientTest, SilenceAndStallsEndAtTheLowSpeedLimit) {
  FakeHttpResponse silent = FakeHttpResponse::WithStatus(200, "late");
  silent.delay = std::chrono::seconds(60);
  server.Enqueue(silent);
  HttpRequest r;
  r.url = server.BaseUrl() + "/slow";
  // With a one-second limit, a server silent for 60 seconds ends the call before any status
  // arrives (OpenFailed). A server that sends the head and then stalls ends it after the status is
  // known (ReceiveFailed, status 200).
  r.lowSpeedTimeSeconds = 1;
  EXPECT_EQ(Perform(r).outcome, HttpOutcome::OpenFailed);

  FakeHttpResponse stalled = FakeHttpResponse::WithStatus(200, std::string(10000, 'b'));
  stalled.stallAfterBodyBytes = 0;
  server.Enqueue(stalled);
  platform::HttpResult res = Perform(r);
  EXPECT_EQ(res.outcome, HttpOutcome::ReceiveFailed);
  EXPECT_EQ(res.status, 200);
}

TEST(BuildHttpUrl, ChecksHostAndPath) {
  std::string url;
  ASSERT_TRUE(platform::BuildHttpUrl("sync.example", 8080, "servlet/SyncJson", url));
  EXPECT_EQ(url, "http://sync.example:8080/servlet/SyncJson");
  ASSERT_TRUE(platform::BuildHttpUrl("127.0.0.1", 80, "/pc/file/download?a=1", url));
  EXPECT_EQ(url, "http://127.0.0.1:80/pc/file/download?a=1");
  // An empty host, a host holding a slash, question mark or at sign, and a path holding a space or
  // CR LF are all refused.
  EXPECT_FALSE(platform::BuildHttpUrl("", 80, "/", url));
  EXPECT_FALSE(platform::BuildHttpUrl("evil.example/x?", 80, "/", url));
  EXPECT_FALSE(platform::BuildHttpUrl("user@host", 80, "/", url));
  EXPECT_FALSE(platform::BuildHttpUrl("host", 80, "/a b", url));
  EXPECT_FALSE(platform::BuildHttpUrl("host", 80, "/a\r\nX: y", url));
}

// A reply head read line by line as it comes from the peer: the status is exactly three
// digits after the version, and the Location loses its blanks (spaces and tabs) and line end.
TEST(ReadReplyHeadLine, StatusAndLocationAsThePeerSentThem) {
  struct Row {
    const char* lines;
    long status;
    const char* location;
  };
  // Status 0 with an empty location means no status was taken: a signed code, fewer or more than
  // three digits, or no code at all. A repeated Location keeps the first one.
  const Row rows[] = {
      {"HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n", 302, "/next"},
      {"HTTP/1.1 301\r\nlocation:\t/a b\t\r\n\r\n", 301, "/a b"},
      {"HTTP/1.1 307 x\r\nLocation: \t /t \t\r\n\r\n", 307, "/t"},
      {"HTTP/1.1 302 x\nLocation: /first\nLocation: /second\n\n", 302, "/first"},
      {"HTTP/1.1 -12 x\r\n\r\n", 0, ""},
      {"HTTP/1.1 +12 x\r\n\r\n", 0, ""},
      {"HTTP/1.1 20 x\r\n\r\n", 0, ""},
      {"HTTP/1.1 2000\r\n\r\n", 0, ""},
      {"HTTP/1.1 20\r\n\r\n", 0, ""},
      {"HTTP/1.1\r\n\r\n", 0, ""},
      // A later status line starts a new head: the Location of the one before goes.
      {"HTTP/1.1 100 Continue\r\nLocation: /old\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 200, ""},
  };
  // Each row is fed one line at a time, newline included, as it would arrive from the peer. ended
  // keeps only the last line's result, which must be true because every row closes with an empty
  // line.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    platform::HttpReplyHead head;
    std::string_view rest = row.lines;
    bool ended = false;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const size_t next = end == std::string_view::npos ? rest.size() : end + 1;
      ended = platform::ReadReplyHeadLine(rest.substr(0, next), &head);
      rest.remove_prefix(next);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(head.status, row.status);
    EXPECT_EQ(head.location, row.location);
  }
}

}  // namespace
