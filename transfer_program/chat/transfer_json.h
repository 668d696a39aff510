// The JSON text form of the file-server commands and replies: compact text with object
// keys in ascending byte order and one line feed at the end (counted in the frame's
// length), and a bounded reader that takes only an object.
#pragma once

#include <json/value.h>

#include <string>
#include <string_view>

std::string WriteTransferJson(const Json::Value& value);
// False when the text does not parse or is not an object.
bool ReadTransferJsonObject(std::string_view text, Json::Value* object);

// The member's text when it is a JSON string (a value of another type counts as absent).
bool JsonTextMember(const Json::Value& object, const char* name, std::string* text);
// The member's value when it is a JSON integer (a string does not count).
bool JsonIntegerMember(const Json::Value& object, const char* name, int64_t* value);
