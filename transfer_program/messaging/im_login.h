// The texts of a login: the login frame body, the own-details request and the fetch
// request are literal templates (values through JsonEscape, so a quote or a backslash in
// a user name keeps them valid JSON); the login reply is read here.
//
//   login         [{"password":"<p>","fn":0,"username":"<u>","deviceid":"<mac>","devicetype":"PC"}]
//   own details   [{"fn":2, "chatfriends":[{"friendid":"<own id>"}]}]   (one blank, after the first comma)
//   fetch         [{"fn":1,"mt":"<mark>"}]
//
// None of them ends with a line feed.
#pragma once

#include <string>
#include <string_view>

constexpr std::string_view kDefaultFetchRequest = "[{\"fn\":1,\"mt\":\"0\"}]";

std::string BuildLoginBody(std::string_view userName, std::string_view password, std::string_view deviceId);
std::string BuildOwnDetailsRequest(std::string_view ownId);
std::string BuildFetchRequest(std::string_view mark);

// The reply's fn 0 element: "code", "value" and "id", each kept only when it is a JSON string.
struct LoginReply {
  std::string code;
  std::string value;
  std::string id;
};

enum class LoginVerdict {
  None,      // not JSON, not an array, or no fn 0 element: nothing follows
  Accepted,  // "code" is the string "0"
  Refused,   // any other code, or none
};

// The first element whose "fn" is 0 decides; elements before it with other codes are
// passed over, and a later fn 0 element is not looked at.
LoginVerdict ReadLoginReply(std::string_view text, LoginReply* reply);
