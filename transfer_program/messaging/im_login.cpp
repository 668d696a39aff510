/*
 * Builds the literal JSON texts of a login (login body, own-details request, fetch request) and
 * reads the server's login reply. Each builder splices its values, escaped by JsonEscape, between
 * fixed template pieces, and BuildLoginBody keeps the password out of freed memory. ReadLoginReply
 * parses the reply array and lets its first fn 0 element decide the verdict.
 */
#include "transfer_program/messaging/im_login.h"

#include <string.h>

#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"

std::string BuildLoginBody(std::string_view userName, std::string_view password, std::string_view deviceId) {
  // One buffer big enough for any escaping, so no copy of the password is left behind in
  // freed memory; the escaped copy is wiped.
  std::string body;
  body.reserve(96 + 6 * (userName.size() + password.size() + deviceId.size()));
  body = "[{\"password\":\"";
  std::string escaped = JsonEscape(password);
  body += escaped;
  // The escaped password is zeroed before its string is freed; only the body keeps a copy.
  explicit_bzero(escaped.data(), escaped.size());
  body += "\",\"fn\":0,\"username\":\"";
  body += JsonEscape(userName);
  body += "\",\"deviceid\":\"";
  body += JsonEscape(deviceId);
  body += "\",\"devicetype\":\"PC\"}]";
  return body;
}

std::string BuildOwnDetailsRequest(std::string_view ownId) {
  return "[{\"fn\":2, \"chatfriends\":[{\"friendid\":\"" + JsonEscape(ownId) + "\"}]}]";
}

std::string BuildFetchRequest(std::string_view mark) { return "[{\"fn\":1,\"mt\":\"" + JsonEscape(mark) + "\"}]"; }

LoginVerdict ReadLoginReply(std::string_view text, LoginReply* reply) {
  *reply = LoginReply{};
  Json::Value root;
  if (!ReadJson(text, &root) || !root.isArray()) return LoginVerdict::None;
  const LoginReplyKeys& keys = kLoginReplyKeys;
  for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
    const Json::Value& element = root[i];
    int32_t fn = 0;
    // Elements that are not objects, have no usable "fn", or carry another code are passed over.
    if (!ReadFunctionCode(element, &fn) || fn != IM_FN_LOGIN) continue;
    const auto take = [&](const char* key, std::string* out) {
      const Json::Value& v = element[key];
      if (v.isString()) *out = v.asString();
    };
    take(keys.code, &reply->code);
    take(keys.value, &reply->value);
    take(keys.id, &reply->id);
    // A code of "0" gives Accepted; a numeric 0, or no code at all (left empty), gives Refused.
    return reply->code == "0" ? LoginVerdict::Accepted : LoginVerdict::Refused;
  }
  return LoginVerdict::None;
}
