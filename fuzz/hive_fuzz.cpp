// A registry hive file on arbitrary bytes (of a size the registry reads), read with
// ParseHive as the registry reads a user's hive from disk. No crash, no undefined
// behaviour; a hive that parses keeps the limits of hive_format.h (names within their
// bounds, key names non-empty without a backslash, no two keys or two values of one key
// named alike, values within their size, no deeper than kMaxDepth, no more keys and values
// than the file has room for at 10 bytes each), and it survives the trip back: EncodeHive
// gives bytes that parse to the same tree, and encoding that tree again gives the same
// bytes.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/base/wstr.h"
#include "platform/reg/hive_format.h"

using fuzz::Check;
using platform::hive::RegNode;
using platform::hive::RegValue;

namespace {

// Returns the number of keys and values below the node.
size_t CheckLimits(const RegNode& node, size_t depth) {
  namespace hive = platform::hive;
  Check(depth <= hive::kMaxDepth);
  if (depth == 0) {
    Check(node.name.empty());
  } else {
    Check(!node.name.empty() && hive::ValidName(node.name, hive::kMaxKeyName));
  }
  for (size_t i = 0; i < node.values.size(); ++i) {
    const RegValue& value = node.values[i];
    Check(value.name.size() <= hive::kMaxValueName && value.data.size() <= hive::kMaxValueBytes);
    for (size_t j = 0; j < i; ++j) Check(!platform::IEquals(node.values[j].name, value.name));
  }
  size_t entries = node.values.size() + node.keys.size();
  for (size_t i = 0; i < node.keys.size(); ++i) {
    Check(node.keys[i] != nullptr);
    for (size_t j = 0; j < i; ++j) Check(!platform::IEquals(node.keys[j]->name, node.keys[i]->name));
    entries += CheckLimits(*node.keys[i], depth + 1);
  }
  return entries;
}

bool SameTree(const RegNode& a, const RegNode& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegValue& x = a.values[i];
    const RegValue& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.keys.size(); ++i) {
    if (!SameTree(*a.keys[i], *b.keys[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > platform::hive::kMaxHiveBytes) return 0;  // the registry reads no larger file
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RegNode root;
  if (!platform::hive::ParseHive(bytes, &root)) return 0;
  Check(CheckLimits(root, 0) * 10 <= size);

  const std::string encoded = platform::hive::EncodeHive(root);
  RegNode again;
  Check(platform::hive::ParseHive(encoded, &again));
  Check(SameTree(root, again));
  Check(platform::hive::EncodeHive(again) == encoded);
  return 0;
}
