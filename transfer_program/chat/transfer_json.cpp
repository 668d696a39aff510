/*
 * Thin readers over the messaging client's JSON unit that accept only an object root and members
 * of the asked type, leaving the output untouched on every false return.
 */
#include "transfer_program/chat/transfer_json.h"

bool ReadTransferJsonObject(std::string_view text, Json::Value* object) {
  Json::Value root;
  if (!ReadJson(text, &root) || !root.isObject()) return false;
  *object = std::move(root);
  return true;
}

bool JsonTextMember(const Json::Value& object, const char* name, std::string* text) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  if (!member || !member->isString()) return false;
  *text = member->asString();
  return true;
}

bool JsonIntegerMember(const Json::Value& object, const char* name, int64_t* value) {
  const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
  // Both checks must pass, and isInt64 keeps asInt64 from reading an integer outside the int64
  // range.
  if (!member || !IsJsonInteger(*member) || !member->isInt64()) return false;
  *value = member->asInt64();
  return true;
}
