// The messaging client's one way into JSON (jsoncpp behind it).
//
// Written JSON is Json::FastWriter's: compact, object keys in ascending byte order,
// characters outside ASCII as \u escapes, and one final line feed that is part of the
// text (sent, stored and counted in a frame's length). Read JSON goes through
// Json::Reader, whose nesting limit ends a too-deep document as a failed parse.
//
// A value counts only with the expected JSON type. A "JSON integer" is a value of type
// int or uint (a number written 4.0 is a real, not an integer). An "fn" code is a JSON
// integer, or a string read as the C runtime's atoi reads it; both saturate to 32 bits.
//
// The few fixed messages built as literal texts insert their values through JsonEscape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/json.h>

// Parses one document; false (root left null) when it is not JSON or nests too deeply.
bool ReadJson(std::string_view text, Json::Value* root);
// The same with a reader of the caller's, kept for many documents on one thread.
bool ReadJson(Json::Reader& reader, std::string_view text, Json::Value* root);
// The FastWriter text of a value, final line feed included.
std::string WriteJson(const Json::Value& value);

// Type int or uint.
bool IsJsonInteger(const Json::Value& value);
// A JSON integer saturated to 32 bits.
int32_t JsonIntegerToInt32(const Json::Value& value);
// atoi: leading white space, an optional sign, decimal digits up to the first other
// character; 0 without digits; saturated to 32 bits.
int32_t SaturatingAtoi(std::string_view text);
// The "fn" code of a message element: false when the element is not an object, has no
// "fn", or its "fn" is neither a JSON integer nor a string.
bool ReadFunctionCode(const Json::Value& element, int32_t* fn);

// The text with JSON string escapes, ready to stand between two double quotes of a
// literal template: '"', '\' and control characters escaped, other bytes (UTF-8
// included) as they are.
std::string JsonEscape(std::string_view text);

// The key texts that the handlers read and write, in the order of their records.
struct LoginReplyKeys {
  const char* fn = "fn";
  const char* code = "code";
  const char* value = "value";
  const char* id = "id";
};
struct ContactListKeys {
  const char* fn = "fn";
  const char* id = "id";
  const char* nickname = "nickname";
  const char* chatgroups = "chatgroups";
  const char* chatfriends = "chatfriends";
  const char* mt = "mt";
  const char* lt = "lt";
};
struct FriendKeys {
  const char* friendid = "friendid";
  const char* mt = "mt";
  const char* groupid = "groupid";
  const char* online = "online";
};
struct GroupKeys {
  const char* groupid = "groupid";
  const char* groupname = "groupname";
};
struct ReceivedMessageKeys {
  const char* fn = "fn";
  const char* sender = "sender";
  const char* content = "content";
  const char* cmt = "cmt";
  const char* smt = "smt";
  const char* params = "params";
  const char* value = "value";
  const char* type = "type";
  const char* id = "id";
};
struct SentMessageKeys {
  const char* fn = "fn";
  const char* receiver = "receiver";
  const char* content = "content";
  const char* cmt = "cmt";
  const char* smt = "smt";
  const char* params = "params";
  const char* value = "value";
  const char* type = "type";
};
inline constexpr LoginReplyKeys kLoginReplyKeys{};
inline constexpr ContactListKeys kContactListKeys{};
inline constexpr FriendKeys kFriendKeys{};
inline constexpr GroupKeys kGroupKeys{};
inline constexpr ReceivedMessageKeys kReceivedMessageKeys{};
inline constexpr SentMessageKeys kSentMessageKeys{};
