/*
 * Wraps the JSON library for the messaging code. It covers parsing that turns a reader exception
 * into failure while letting allocation failure through, and compact writing. It also covers
 * integer reading clamped to 32 bits, function-code extraction from numbers or decimal text, and
 * escaping text for use inside a JSON string.
 */
#include "transfer_program/messaging/im_json.h"

#include <climits>
#include <exception>
#include <new>

bool ReadJson(std::string_view text, Json::Value* root) {
  Json::Reader reader;
  return ReadJson(reader, text, root);
}

bool ReadJson(Json::Reader& reader, std::string_view text, Json::Value* root) {
  // The root is reset first and again on failure, so a caller never sees a partial parse.
  if (!root) return false;
  *root = Json::Value();
  try {
    // The final false tells the reader not to collect comments.
    if (reader.parse(text.data(), text.data() + text.size(), *root, false)) return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // the reader's nesting limit
  }
  *root = Json::Value();
  return false;
}

std::string WriteJson(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

bool IsJsonInteger(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue;
}

int32_t JsonIntegerToInt32(const Json::Value& value) {
  if (value.type() == Json::intValue) {
    const Json::Value::LargestInt v = value.asLargestInt();
    // Out-of-range values clamp: 5000000000 gives INT32_MAX and -5000000000 gives INT32_MIN.
    // Values that are not integers give 0.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
  }
  if (value.type() == Json::uintValue) {
    const Json::Value::LargestUInt v = value.asLargestUInt();
    // An unsigned 3000000000 gives INT32_MAX.
    return v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
  }
  return 0;
}

// Parses like atoi: leading spaces and \t through \r are skipped, then one optional sign, then
// digits up to the first non-digit. Text with no digits gives 0.
int32_t SaturatingAtoi(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;  // stays saturated
  }
  // The cap of INT32_MAX+1 lets "-2147483648" return exactly INT32_MIN, while "2147483648" and
  // longer inputs clamp to INT32_MAX.
  if (negative) return value > INT32_MAX ? INT32_MIN : int32_t(-value);
  return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

bool ReadFunctionCode(const Json::Value& element, int32_t* fn) {
  if (!element.isObject()) return false;
  const Json::Value* code = element.find("fn", "fn" + 2);
  // A missing or null fn fails; booleans, doubles, arrays and objects fail at the end.
  if (!code || code->isNull()) return false;
  if (IsJsonInteger(*code)) {
    *fn = JsonIntegerToInt32(*code);
    return true;
  }
  if (code->isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    code->getString(&begin, &end);
    *fn = SaturatingAtoi(std::string_view(begin ? begin : "", begin ? size_t(end - begin) : 0));
    return true;
  }
  return false;
}

std::string JsonEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}
