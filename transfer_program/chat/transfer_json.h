// The file-server replies as the workers read them, through the messaging client's JSON
// unit (which also writes the commands: WriteJson).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer_program/messaging/im_json.h"

// False when the text does not parse or is not an object.
bool ReadTransferJsonObject(std::string_view text, Json::Value* object);

// The member's text when it is a JSON string (a value of another type counts as absent).
bool JsonTextMember(const Json::Value& object, const char* name, std::string* text);
// The member's value when it is a JSON integer (a string does not count).
bool JsonIntegerMember(const Json::Value& object, const char* name, int64_t* value);
