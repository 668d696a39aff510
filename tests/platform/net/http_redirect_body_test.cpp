// A redirect that keeps the method (307, 308) sends a POST body again; such a body (a
// password in a form) may only go back to the origin it was posted to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/net/http_client.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/temp_root.h"

namespace {

using platform::HttpOutcome;
using platform::HttpRequest;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

class HttpRedirectBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    ASSERT_NE(origin.Port(), 0);
    ASSERT_NE(other.Port(), 0);
  }

  platform::HttpResult Post(const std::string& url) {
    body.clear();
    HttpRequest r;
    r.method = HttpRequest::Method::Post;
    r.url = url;
    r.body = kForm.data();
    r.bodyLength = kForm.size();
    return platform::PerformHttpRequest(r, [this](long, const uint8_t* d, size_t n) {
      body.append(reinterpret_cast<const char*>(d), n);
      return true;
    });
  }

  const std::string kForm = "email=a%40b&passwd=secret";
  testing_support::TempRoot root;
  FakeHttpServer origin;
  FakeHttpServer other;
  std::string body;
};

TEST_F(HttpRedirectBodyTest, ABodyIsPostedAgainOnlyToItsOrigin) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    // To the same origin, by a relative and by an absolute location: followed.
    origin.Enqueue(FakeHttpResponse::Redirect("/moved", status));
    origin.Enqueue(FakeHttpResponse::Redirect(origin.BaseUrl() + "/moved/again", status));
    origin.Enqueue(FakeHttpResponse::WithStatus(200, "done"));
    platform::HttpResult res = Post(origin.BaseUrl() + "/pc/setting");
    EXPECT_EQ(res.outcome, HttpOutcome::Ok);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(body, "done");

    // To another origin (here another port): refused before anything is sent there.
    origin.Enqueue(FakeHttpResponse::Redirect(other.BaseUrl() + "/collect", status));
    res = Post(origin.BaseUrl() + "/pc/setting");
    EXPECT_NE(res.outcome, HttpOutcome::Ok);
    EXPECT_EQ(body, "");
  }
  const auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& q : requests) {
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.body, kForm);
  }
  EXPECT_TRUE(other.Requests().empty());
}

TEST_F(HttpRedirectBodyTest, RedirectsThatDropTheBodyMayLeaveTheOrigin) {
  origin.Enqueue(FakeHttpResponse::Redirect(other.BaseUrl() + "/page"));
  other.Enqueue(FakeHttpResponse::WithStatus(200, "page"));
  platform::HttpResult res = Post(origin.BaseUrl() + "/pc/login");
  EXPECT_EQ(res.outcome, HttpOutcome::Ok);
  EXPECT_EQ(body, "page");
  const auto requests = other.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");
}

}  // namespace
