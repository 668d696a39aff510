// The caller decides about every redirect before it is followed: a refused target is
// never asked, and nothing of it reaches the body sink.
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

// Where the first reply sends the client.
enum class Target {
  ForeignAbsolute,        // http://127.0.0.2:<port>/x
  ForeignSchemeRelative,  // //127.0.0.2:<port>/x
  AllowedAbsolute,        // http://127.0.0.1:<other port>/x
  OwnRelative,            // x, beside the first URL on the same server
  AllowedThenForeign,     // to the allowed server, which sends on to the foreign one
};

class HttpRedirectTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    ASSERT_NE(origin.Port(), 0);
    ASSERT_NE(allowed.Port(), 0);
    ASSERT_NE(foreign.Port(), 0) << "127.0.0.2 is not usable";
    allowed.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "allowed body"));
    foreign.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "foreign body"));
  }

  platform::HttpResult Get(const std::string& url) {
    body.clear();
    asked.clear();
    HttpRequest r;
    r.url = url;
    // Only the first address is a host this caller trusts.
    r.allowRedirect = [this](const std::string& target) {
      asked.push_back(target);
      return target.starts_with("http://127.0.0.1:");
    };
    return platform::PerformHttpRequest(r, [this](long, const uint8_t* d, size_t n) {
      body.append(reinterpret_cast<const char*>(d), n);
      return true;
    });
  }

  testing_support::TempRoot root;
  FakeHttpServer origin;
  FakeHttpServer allowed;
  FakeHttpServer foreign{"127.0.0.2"};
  std::string body;
  std::vector<std::string> asked;
};

TEST_F(HttpRedirectTargetTest, OnlyAdmittedTargetsAreFollowed) {
  const std::string foreignPort = std::to_string(foreign.Port());
  struct Row {
    Target target;
    bool followed;
    const char* body;
  };
  const Row rows[] = {
      {Target::ForeignAbsolute, false, ""},
      {Target::ForeignSchemeRelative, false, ""},
      {Target::AllowedAbsolute, true, "allowed body"},
      {Target::OwnRelative, true, "own body"},
      {Target::AllowedThenForeign, false, ""},
  };
  for (int status : {301, 302, 303, 307, 308}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << status << " target " << int(row.target));
      std::string first;
      std::string resolved;  // what the caller must have been asked first
      switch (row.target) {
        case Target::ForeignAbsolute:
          first = resolved = foreign.BaseUrl() + "/x";
          break;
        case Target::ForeignSchemeRelative:
          first = "//127.0.0.2:" + foreignPort + "/x";
          resolved = foreign.BaseUrl() + "/x";
          break;
        case Target::AllowedAbsolute:
          first = resolved = allowed.BaseUrl() + "/x";
          break;
        case Target::OwnRelative:
          first = "x";
          resolved = origin.BaseUrl() + "/dir/x";
          break;
        case Target::AllowedThenForeign:
          first = resolved = allowed.BaseUrl() + "/x";
          allowed.Enqueue(FakeHttpResponse::Redirect(foreign.BaseUrl() + "/y", status));
          break;
      }
      origin.Enqueue(FakeHttpResponse::Redirect(first, status));
      if (row.target == Target::OwnRelative) origin.Enqueue(FakeHttpResponse::WithStatus(200, "own body"));

      const platform::HttpResult res = Get(origin.BaseUrl() + "/dir/start");
      ASSERT_FALSE(asked.empty());
      EXPECT_EQ(asked.front(), resolved);
      EXPECT_EQ(body, row.body);
      if (row.followed) {
        EXPECT_EQ(res.outcome, HttpOutcome::Ok);
        EXPECT_EQ(res.status, 200);
      } else {
        EXPECT_EQ(res.outcome, HttpOutcome::OpenFailed);
      }
    }
  }
  EXPECT_TRUE(foreign.Requests().empty());
}

}  // namespace
