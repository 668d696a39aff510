/*
 * Tests the login-side bodies, which are built as literal text, and ReadLoginReply, which turns
 * the service's reply into a verdict and the user id.
 */
#include "transfer_program/messaging/im_login.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_program/messaging/im_json.h"

namespace {

// Keys keep the order password, fn, username, deviceid, devicetype rather than the sorted order
// WriteJson gives.
TEST(ImLoginTest, LoginBodyByteForByte) {
  EXPECT_EQ(BuildLoginBody("alice", "pw", "00-1a-2b-3c-4d-5e"),
            "[{\"password\":\"pw\",\"fn\":0,\"username\":\"alice\",\"deviceid\":\"00-1a-2b-3c-4d-5e\","
            "\"devicetype\":\"PC\"}]");
}

// The quotes, the backslash and the line feed are escaped, while the CJK letter stays as raw UTF-8
// bytes.
TEST(ImLoginTest, AQuoteABackslashAndACjkLetterKeepTheLoginValidJson) {
  const std::string user = "a\"b\\c\xE5\xB2\x9A";  // a"b\c岚
  const std::string password = "p\"w\n";
  const std::string body = BuildLoginBody(user, password, "");
  EXPECT_EQ(body,
            "[{\"password\":\"p\\\"w\\n\",\"fn\":0,\"username\":\"a\\\"b\\\\c\xE5\xB2\x9A\",\"deviceid\":\"\","
            "\"devicetype\":\"PC\"}]");
  Json::Value root;
  ASSERT_TRUE(ReadJson(body, &root));
  ASSERT_TRUE(root.isArray());
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0]["username"].asString(), user);
  EXPECT_EQ(root[0]["password"].asString(), password);
  EXPECT_EQ(root[0]["fn"].asInt(), 0);
}

// A mark of "0" gives exactly kDefaultFetchRequest, and a quote in a mark is escaped rather than
// ending the string.
TEST(ImLoginTest, OwnDetailsAndFetchRequests) {
  EXPECT_EQ(BuildOwnDetailsRequest("12"), "[{\"fn\":2, \"chatfriends\":[{\"friendid\":\"12\"}]}]");
  EXPECT_EQ(BuildFetchRequest("99"), "[{\"fn\":1,\"mt\":\"99\"}]");
  EXPECT_EQ(BuildFetchRequest("0"), kDefaultFetchRequest);
  EXPECT_EQ(BuildFetchRequest("9\"}]"), "[{\"fn\":1,\"mt\":\"9\\\"}]\"}]");
}

// The first object element with fn 0 decides. Its code must be the string "0" to accept; any other
// code, or none, refuses, and a later fn 0 is ignored. id is filled only when it is a string, even
// on a refusal. No fn 0 element, an object body or non-JSON gives None.
TEST(ImLoginTest, ReplyTable) {
  struct Case {
    const char* reply;
    LoginVerdict verdict;
    const char* id;
  };
  const std::vector<Case> cases = {
      {R"([{"fn":"0","code":"0","id":"12"}])", LoginVerdict::Accepted, "12"},
      {R"([{"fn":0,"code":"0","id":"12","value":"v"}])", LoginVerdict::Accepted, "12"},
      {R"([{"fn":0,"code":1}])", LoginVerdict::Refused, ""},
      {R"([{"fn":0,"code":"1","id":"12"}])", LoginVerdict::Refused, "12"},
      {R"([{"fn":0,"id":"12"}])", LoginVerdict::Refused, "12"},
      {R"([{"fn":0,"code":"0","id":12}])", LoginVerdict::Accepted, ""},
      {R"([{"fn":7,"code":"1"},{"fn":0,"code":"0","id":"5"}])", LoginVerdict::Accepted, "5"},
      {R"([1,null,{"fn":0,"code":"0","id":"5"}])", LoginVerdict::Accepted, "5"},
      {R"([{"fn":0,"code":"1"},{"fn":0,"code":"0","id":"5"}])", LoginVerdict::Refused, ""},
      {R"([{"fn":7}])", LoginVerdict::None, ""},
      {R"([])", LoginVerdict::None, ""},
      {R"({"fn":0,"code":"0","id":"5"})", LoginVerdict::None, ""},
      {"not json", LoginVerdict::None, ""},
  };
  for (const Case& c : cases) {
    LoginReply reply;
    EXPECT_EQ(ReadLoginReply(c.reply, &reply), c.verdict) << c.reply;
    EXPECT_EQ(reply.id, c.id) << c.reply;
  }
}

}  // namespace
