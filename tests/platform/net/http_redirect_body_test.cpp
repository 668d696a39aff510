// A redirect that keeps the method (307, 308) sends a POST body again; such a body (a
// password in a form) may only go back to the origin it was posted to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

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

  platform::HttpResult Post(const std::string& url, std::vector<std::string> headers = {}) {
    body.clear();
    HttpRequest r;
    r.method = HttpRequest::Method::Post;
    r.url = url;
    r.headers = std::move(headers);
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

// The GET that follows announces no body: a Content-Length of the form would make the
// target wait for bytes that never come.
TEST_F(HttpRedirectBodyTest, RedirectsThatDropTheBodyMayLeaveTheOriginAsAGetWithoutBodyLines) {
  const std::vector<std::string> formLines = {"Host: 127.0.0.1", "Content-Type: application/x-www-form-urlencoded",
                                              "Content-Length: " + std::to_string(kForm.size()), "X-Kept: 1"};
  size_t followed = 0;
  for (int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    origin.Enqueue(FakeHttpResponse::Redirect(other.BaseUrl() + "/page", status));
    other.Enqueue(FakeHttpResponse::WithStatus(200, "page"));
    platform::HttpResult res = Post(origin.BaseUrl() + "/pc/login", formLines);
    EXPECT_EQ(res.outcome, HttpOutcome::Ok);
    EXPECT_EQ(body, "page");
    const auto requests = other.Requests();
    ASSERT_EQ(requests.size(), ++followed);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.HasHeader("Content-Length"));
    EXPECT_FALSE(request.HasHeader("Content-Type"));
    ASSERT_TRUE(request.HasHeader("Host"));
    EXPECT_EQ(*request.Header("Host"), "127.0.0.1:" + std::to_string(other.Port()));
    EXPECT_TRUE(request.HasHeader("X-Kept"));
  }
  EXPECT_EQ(origin.Requests().size(), 3u);
}

}  // namespace
