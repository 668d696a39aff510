#include "service_provider/sync/sync_servlet.h"

#include <json/json.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "common/text/base64.h"
#include "platform/base/convert.h"
#include "service_provider/base/md5_digest.h"
#include "service_provider/sync/sync_reply_scan.h"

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

using Kind = SYNC_REPLY_VALUE::Kind;

// A member of a document item as the scan would give it.
SYNC_REPLY_VALUE MemberValue(const Json::Value& item, std::string_view name) {
  SYNC_REPLY_VALUE out;
  const Json::Value* value = item.find(name.data(), name.data() + name.size());
  if (!value) return out;
  if (value->isNull()) {
    out.kind = Kind::Null;
  } else if (value->isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    out.kind = Kind::String;
    if (value->getString(&begin, &end)) out.text = std::string_view(begin, size_t(end - begin));
  } else if (value->isInt64()) {
    out.kind = Kind::Integer;
    out.integer = value->asInt64();
  } else if (value->isUInt64()) {
    out.kind = Kind::Integer;
    out.integer = std::numeric_limits<INT64>::max();
  } else {
    out.kind = Kind::Other;
  }
  return out;
}

bool IsAbsent(const SYNC_REPLY_VALUE& value) { return value.kind == Kind::Missing || value.kind == Kind::Null; }

// A base64 member decoded from UTF-8 through `bytes`, whose room is reused; missing reads
// as empty. False for another type or a text over its cap.
bool ReadBase64Text(const SYNC_REPLY_VALUE& value, std::string* bytes, std::u16string* out) {
  out->clear();
  if (IsAbsent(value)) return true;
  if (value.kind != Kind::String) return false;
  if (value.text.size() > kSyncReplyMaxBase64Chars) return false;
  Base64Decode(value.text, bytes);
  platform::Utf8ToUtf16(*bytes, out);
  return true;
}

// The "time" member: a short text of printable ASCII (it is kept as the mark time in the
// setting document); missing reads as empty.
bool ReadTimeText(const SYNC_REPLY_VALUE& value, std::string* out) {
  out->clear();
  if (IsAbsent(value)) return true;
  if (value.kind != Kind::String) return false;
  if (value.text.size() > kSyncReplyMaxTimeChars) return false;
  for (const char c : value.text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  out->assign(value.text);
  return true;
}

// An integer member; `present` false when missing. False for another type.
bool ReadInteger(const SYNC_REPLY_VALUE& value, INT64* out, bool* present) {
  *out = 0;
  *present = false;
  if (IsAbsent(value)) return true;
  if (value.kind != Kind::Integer) return false;
  *out = value.integer;
  *present = true;
  return true;
}

// The members an item kind reads, "time" first; `take` gets them in this order.
constexpr std::string_view kSmsMembers[] = {"time", "address", "body", "displayName", "type"};
constexpr std::string_view kCallMembers[] = {"time", "number", "name", "type", "duration"};

// Parses the envelope and calls `take(values, time)` for each item that is an object with
// a valid time; `take` answers false for an item it leaves out, and appends the others to
// `items`. Before the items of a reading, `items` is emptied and `restart()` called. A
// reply the scan reads is not read again as a document; one it declines is.
template <size_t N, typename Item, typename Restart, typename Take>
HRESULT ParseEnvelope(const void* bytes, size_t size, const std::string_view (&names)[N], std::vector<Item>* items,
                      std::u16string* mark, DWORD* count, Restart restart, Take take) {
  static_assert(N <= kSyncScanMaxMembers && N > 0);
  const auto start = [&](size_t n) {
    items->clear();
    items->reserve(n);
    restart();
  };
  if (mark) mark->clear();
  if (count) *count = 0;
  if (!bytes || size == 0 || size > kSyncReplyMaxBytes) return E_FAIL;
  try {
    std::string time;
    const auto takeItem = [&](DWORD index, const SYNC_REPLY_VALUE* values) {
      if (!ReadTimeText(values[0], &time)) return;
      if (!take(values, time)) return;
      if (index == 1 && mark && !time.empty()) *mark = platform::Utf8ToUtf16(time);
    };
    start(0);
    DWORD scanned = 0;
    if (ScanSyncReply(bytes, size, names, N, takeItem, &scanned)) {
      if (count) *count = scanned;
      return S_OK;
    }
    if (mark) mark->clear();
    start(0);

    Json::Value root;
    if (!ReadSyncJson(bytes, size, &root)) return E_FAIL;
    if (!root.isArray() || root.size() < 2 || !root[1].isObject()) return E_FAIL;
    const Json::Value* params = Member(root[1], "params");
    if (!params || !params->isArray()) return E_FAIL;
    const Json::ArrayIndex n = params->size();
    if (n > kSyncReplyMaxItems) return E_FAIL;
    if (count) *count = DWORD(n);
    start(n);
    SYNC_REPLY_VALUE values[N];
    // Walked with an iterator: the array is a map, and indexing it looks each item up.
    Json::ArrayIndex i = 0;
    for (auto it = params->begin(); it != params->end(); ++it, ++i) {
      const Json::Value& item = *it;
      if (!item.isObject()) continue;
      for (size_t k = 0; k < N; ++k) values[k] = MemberValue(item, names[k]);
      takeItem(DWORD(i), values);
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
  return ParseEnvelope(bytes, size, kSmsMembers, items, mark, count, [&] { direction = u"R"; },
                       [&](const SYNC_REPLY_VALUE* values, const std::string& time) {
    SYNC_SMS_ITEM sms;
    INT64 type = 0;
    bool hasType = false;
    if (!ReadBase64Text(values[1], &scratch, &sms.address) || !ReadBase64Text(values[2], &scratch, &sms.body) ||
        !ReadBase64Text(values[3], &scratch, &sms.displayName) || !ReadInteger(values[4], &type, &hasType)) {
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
  return ParseEnvelope(bytes, size, kCallMembers, items, mark, count, [&] { typeText = u"TYPE_RECEIVED_CALL"; },
                       [&](const SYNC_REPLY_VALUE* values, const std::string& time) {
    SYNC_CALL_ITEM call;
    INT64 type = 0, duration = 0;
    bool hasType = false, hasDuration = false;
    if (!ReadBase64Text(values[1], &scratch, &call.number) || !ReadBase64Text(values[2], &scratch, &call.name) ||
        !ReadInteger(values[3], &type, &hasType) || !ReadInteger(values[4], &duration, &hasDuration)) {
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
