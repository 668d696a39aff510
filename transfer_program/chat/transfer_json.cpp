#include "transfer_program/chat/transfer_json.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace {
constexpr int kMaxNesting = 32;
}  // namespace

std::string WriteTransferJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

bool ReadTransferJsonObject(std::string_view text, Json::Value* object) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = kMaxNesting;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;  // the nesting limit
  }
  if (!root.isObject()) return false;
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
  // A number written with a fraction or an exponent is not an integer, whatever its value.
  if (!member || (member->type() != Json::intValue && member->type() != Json::uintValue) || !member->isInt64())
    return false;
  *value = member->asInt64();
  return true;
}
