#include "service_provider/sync/sync_servlet.h"

#include <json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/base/convert.h"
#include "common/text/base64.h"
#include "service_provider/md5_digest.h"

namespace {

// Deep nesting makes the reader recurse; real replies are three levels deep.
constexpr int kMaxNesting = 32;

// The percent-encoded form of the characters that form decoding would change.
std::string FormSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '+': out += "%2B"; break;
      case '&': out += "%26"; break;
      default: out += c; break;
    }
  }
  return out;
}

const Json::Value* Member(const Json::Value& item, const char* name) {
  return item.find(name, name + std::strlen(name));
}

// A base64 member decoded from UTF-8 through `bytes`, whose room is reused; missing reads
// as empty. False for another type or a text over its cap.
bool ReadBase64Text(const Json::Value& item, const char* name, std::string* bytes, std::u16string* out) {
  out->clear();
  const Json::Value* value = Member(item, name);
  if (!value || value->isNull()) return true;
  if (!value->isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value->getString(&begin, &end)) return true;
  if (size_t(end - begin) > kSyncReplyMaxBase64Chars) return false;
  Base64Decode(std::string_view(begin, size_t(end - begin)), bytes);
  platform::Utf8ToUtf16(*bytes, out);
  return true;
}

// The "time" member: a short text of printable ASCII (it is kept as the mark time in the
// setting document); missing reads as empty.
bool ReadTimeText(const Json::Value& item, std::string* out) {
  out->clear();
  const Json::Value* value = Member(item, "time");
  if (!value || value->isNull()) return true;
  if (!value->isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value->getString(&begin, &end)) return true;
  if (size_t(end - begin) > kSyncReplyMaxTimeChars) return false;
  for (const char* c = begin; c != end; ++c) {
    if (*c < 0x20 || *c > 0x7E) return false;
  }
  out->assign(begin, end);
  return true;
}

// An integer member; `present` false when missing. False for another type.
bool ReadInteger(const Json::Value& item, const char* name, INT64* out, bool* present) {
  *out = 0;
  *present = false;
  const Json::Value* value = Member(item, name);
  if (!value || value->isNull()) return true;
  if (value->isInt64()) {
    *out = value->asInt64();
  } else if (value->isUInt64()) {
    *out = std::numeric_limits<INT64>::max();
  } else {
    return false;
  }
  *present = true;
  return true;
}

// Parses the envelope, calls `reserve(n)` with the item count and `take(item)` for each
// item; `take` answers false for an item it leaves out.
template <typename Reserve, typename Take>
HRESULT ParseEnvelope(const void* bytes, size_t size, std::u16string* mark, DWORD* count, Reserve reserve, Take take) {
  if (mark) mark->clear();
  if (count) *count = 0;
  if (!bytes || size == 0 || size > kSyncReplyMaxBytes) return E_FAIL;
  try {
    Json::Value root;
    if (!ReadSyncJson(bytes, size, &root)) return E_FAIL;
    if (!root.isArray() || root.size() < 2 || !root[1].isObject()) return E_FAIL;
    const Json::Value* params = Member(root[1], "params");
    if (!params || !params->isArray()) return E_FAIL;
    const Json::ArrayIndex n = params->size();
    if (n > kSyncReplyMaxItems) return E_FAIL;
    if (count) *count = DWORD(n);
    reserve(n);
    std::string time;
    // Walked with an iterator: the array is a map, and indexing it looks each item up.
    Json::ArrayIndex i = 0;
    for (auto it = params->begin(); it != params->end(); ++it, ++i) {
      const Json::Value& item = *it;
      if (!item.isObject()) continue;
      if (!ReadTimeText(item, &time)) continue;
      if (!take(item, time)) continue;
      if (i == 1 && mark && !time.empty()) *mark = platform::Utf8ToUtf16(time);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;  // the reader's nesting limit
  }
}

}  // namespace

std::string MakeSyncRequest(std::string_view function, std::u16string_view email, std::u16string_view password,
                            std::u16string_view markTime) {
  Json::Value data(Json::objectValue);
  data["function"] = std::string(function);
  data["method"] = 4;
  data["time"] = platform::Utf16ToUtf8(markTime);
  return MakeSyncBody(email, password, data);
}

std::string MakeSyncBody(std::u16string_view email, std::u16string_view password, const Json::Value& data) {
  MD5 digest;
  digest.UpdateString(platform::Utf16ToUtf8(password));
  Json::Value login(Json::objectValue);
  login["function"] = "login";
  login["password"] = digest.HexDigest();
  login["username"] = platform::Utf16ToUtf8(email);
  Json::Value request(Json::arrayValue);
  request.append(std::move(login));
  request.append(data);
  Json::FastWriter writer;
  return "data=" + FormSafe(writer.write(request));
}

bool ReadSyncJson(const void* bytes, size_t size, Json::Value* root) {
  if (!bytes || size == 0 || size > kSyncReplyMaxBytes || !root) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = kMaxNesting;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* text = static_cast<const char*>(bytes);
  try {
    return reader->parse(text, text + size, root, &errors);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;  // the reader's nesting limit
  }
}

bool ReadSyncText(const Json::Value& item, const char* name, size_t cap, std::string* out) {
  out->clear();
  const Json::Value* value = Member(item, name);
  if (!value || value->isNull()) return true;
  if (!value->isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value->getString(&begin, &end)) return true;
  if (size_t(end - begin) > cap) return false;
  out->assign(begin, end);
  return true;
}

HRESULT ParseSmsReply(const void* bytes, size_t size, std::vector<SYNC_SMS_ITEM>* items, std::u16string* mark,
                      DWORD* count) {
  if (!items) return E_INVALIDARG;
  items->clear();
  const WCHAR* direction = u"R";  // a first item of another type counts as received
  std::string scratch;
  const auto reserve = [&](size_t n) { items->reserve(n); };
  return ParseEnvelope(bytes, size, mark, count, reserve, [&](const Json::Value& item, const std::string& time) {
    SYNC_SMS_ITEM sms;
    INT64 type = 0;
    bool hasType = false;
    if (!ReadBase64Text(item, "address", &scratch, &sms.address) ||
        !ReadBase64Text(item, "body", &scratch, &sms.body) ||
        !ReadBase64Text(item, "displayName", &scratch, &sms.displayName) ||
        !ReadInteger(item, "type", &type, &hasType)) {
      return false;
    }
    if (hasType && type == 1) direction = u"R";
    if (hasType && type == 2) direction = u"S";
    sms.direction = direction;
    sms.time = ParseSyncTime(time);
    items->push_back(std::move(sms));
    return true;
  });
}

HRESULT ParseCallLogReply(const void* bytes, size_t size, std::vector<SYNC_CALL_ITEM>* items, std::u16string* mark,
                          DWORD* count) {
  if (!items) return E_INVALIDARG;
  items->clear();
  const WCHAR* typeText = u"TYPE_RECEIVED_CALL";  // for a first item of another type
  std::string scratch;
  const auto reserve = [&](size_t n) { items->reserve(n); };
  return ParseEnvelope(bytes, size, mark, count, reserve, [&](const Json::Value& item, const std::string& time) {
    SYNC_CALL_ITEM call;
    INT64 type = 0, duration = 0;
    bool hasType = false, hasDuration = false;
    if (!ReadBase64Text(item, "number", &scratch, &call.number) ||
        !ReadBase64Text(item, "name", &scratch, &call.name) ||
        !ReadInteger(item, "type", &type, &hasType) || !ReadInteger(item, "duration", &duration, &hasDuration)) {
      return false;
    }
    if (hasType && type == 1) typeText = u"TYPE_RECEIVED_CALL";
    if (hasType && type == 2) typeText = u"TYPE_PLACED_CALL";
    if (hasType && type == 3) typeText = u"TYPE_MISSED_CALL_UNOPENED";
    call.typeText = typeText;
    // The column is unsigned: a negative duration would read back as some four billion seconds.
    call.duration = duration < 0 ? 0 : duration > 0x7FFFFFFF ? 0x7FFFFFFFu : DWORD(duration);
    call.time = ParseSyncTime(time);
    items->push_back(std::move(call));
    return true;
  });
}

INT64 ParseSyncTime(std::string_view text) {
  // With "-" gone, a sign can only be "+"; blanks other than " " are skipped like the
  // runtime's conversion does.
  size_t i = 0;
  const auto skipped = [&](char c) { return c == ':' || c == ' ' || c == '-'; };
  while (i < text.size() && (skipped(text[i]) || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' ||
                             text[i] == '\f' || text[i] == '\r')) {
    ++i;
  }
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (skipped(c)) continue;
    if (c < '0' || c > '9') break;
    const unsigned d = unsigned(c - '0');
    if (value > (uint64_t(std::numeric_limits<INT64>::max()) - d) / 10) return std::numeric_limits<INT64>::max();
    value = value * 10 + d;
  }
  return INT64(value);
}
