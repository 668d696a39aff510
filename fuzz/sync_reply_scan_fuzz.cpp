// The one-pass reply scan against the document reader on arbitrary bytes: whenever the
// scan reads a reply (it does not decline), the reader parses it too, finds the same
// envelope and the same number of items, and gives every item the scan hands out the same
// members, in kind, text and number, for both item kinds' member lists. An item the scan
// passes over (no object) is no object to the reader either.
#include <json/json.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "service_provider/sync/sync_reply_scan.h"
#include "service_provider/sync/sync_servlet.h"

using fuzz::Check;

namespace {

using Kind = SYNC_REPLY_VALUE::Kind;

constexpr std::string_view kSmsMembers[] = {"time", "address", "body", "displayName", "type"};
constexpr std::string_view kCallMembers[] = {"time", "number", "name", "type", "duration"};

// What the scan handed out for one item, its texts copied (they live until the next item).
struct ScannedItem {
  DWORD index = 0;
  std::vector<Kind> kinds;
  std::vector<std::string> texts;
  std::vector<INT64> integers;
};

// The member as the reader has it must be what the scan gave, in the servlet's terms: an
// integer past 64 bits reads as the largest.
void ExpectSame(const Json::Value& item, std::string_view name, Kind kind, const std::string& text, INT64 integer) {
  const Json::Value* value = item.find(name.data(), name.data() + name.size());
  if (!value) {
    Check(kind == Kind::Missing);
    return;
  }
  if (value->isNull()) {
    Check(kind == Kind::Null);
  } else if (value->isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    Check(kind == Kind::String);
    const std::string_view read = value->getString(&begin, &end) ? std::string_view(begin, size_t(end - begin)) : "";
    Check(read == text);
  } else if (value->isInt64()) {
    Check(kind == Kind::Integer && integer == value->asInt64());
  } else if (value->isUInt64()) {
    Check(kind == Kind::Integer && integer == std::numeric_limits<INT64>::max());
  } else {
    Check(kind == Kind::Other);
  }
}

void Compare(const uint8_t* data, size_t size, const std::string_view* names, size_t count) {
  std::vector<ScannedItem> scanned;
  DWORD itemCount = 0;
  const auto take = [&](DWORD index, const SYNC_REPLY_VALUE* values) {
    ScannedItem item;
    item.index = index;
    for (size_t k = 0; k < count; ++k) {
      item.kinds.push_back(values[k].kind);
      item.texts.emplace_back(values[k].kind == Kind::String ? values[k].text : std::string_view());
      item.integers.push_back(values[k].kind == Kind::Integer ? values[k].integer : 0);
    }
    scanned.push_back(std::move(item));
  };
  if (!ScanSyncReply(data, size, names, count, take, &itemCount)) return;

  Json::Value root;
  Check(ReadSyncJson(data, size, &root));
  Check(root.isArray() && root.size() >= 2 && root[1].isObject());
  constexpr std::string_view kParams = "params";
  const Json::Value* params = root[1].find(kParams.data(), kParams.data() + kParams.size());
  Check(params && params->isArray() && params->size() == itemCount);
  size_t next = 0;
  Json::ArrayIndex i = 0;
  for (auto it = params->begin(); it != params->end(); ++it, ++i) {
    if (!it->isObject()) continue;
    Check(next < scanned.size() && scanned[next].index == i);
    const ScannedItem& item = scanned[next++];
    for (size_t k = 0; k < count; ++k) ExpectSame(*it, names[k], item.kinds[k], item.texts[k], item.integers[k]);
  }
  Check(next == scanned.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Compare(data, size, kSmsMembers, std::size(kSmsMembers));
  Compare(data, size, kCallMembers, std::size(kCallMembers));
  return 0;
}
