// Hive file layout (all integers little-endian, names UTF-16LE without terminator):
//
//   header   8 bytes  "VXHIVE1" and a zero byte
//   key      the hive's root key, written recursively:
//     u16      name length in UTF-16 units (0 for the root)
//     name     name length * 2 bytes
//     u32      value count
//     value    value count times:
//       u16      name length (0 is the default value)
//       name     name length * 2 bytes
//       u32      type (REG_SZ, REG_DWORD or any other type as opaque bytes)
//       u32      data length in bytes
//       data     data length bytes
//     u32      sub-key count
//     key      sub-key count times, each in this same form
//
// Nothing follows the root key. The file is outside input: every length and count is
// checked against what is left of the file and against the limits below before use, and
// the names of one key's values (and of its sub-keys) are told apart through a hash, so a
// parse takes time in proportion to the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/base/wstr.h"

namespace platform::hive {

// A hive file, as read and as written: a user's hive holds a few keys per account.
constexpr size_t kMaxHiveBytes = 1u << 20;
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueBytes = 1u << 20;
constexpr size_t kMaxDepth = 512;
// Keys and values of one hive together (the root key left out): each takes at least 10
// bytes, so no hive file holds more. Bounds the values and the sub-keys of every key too.
constexpr size_t kMaxEntries = kMaxHiveBytes / 10;

struct RegValue {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

struct RegNode {
  std::u16string name;
  std::vector<RegValue> values;
  std::vector<std::unique_ptr<RegNode>> keys;

  RegNode* Find(std::u16string_view child) {
    for (auto& k : keys) {
      if (IEquals(k->name, child)) return k.get();
    }
    return nullptr;
  }
  RegValue* FindValue(std::u16string_view valueName) {
    for (auto& v : values) {
      if (IEquals(v.name, valueName)) return &v;
    }
    return nullptr;
  }
};

// Whether a key or value name fits its limit and holds no backslash.
bool ValidName(std::u16string_view name, size_t limit);

// What a parse did, for tests: how many pairs of names its duplicate checks compared.
struct ParseCounts {
  uint64_t nameComparisons = 0;
};

// The root key of a hive file's bytes; false for anything that is not a whole hive
// within the limits above (the file's size is the reader's to bound, kMaxHiveBytes).
bool ParseHive(const std::string& bytes, RegNode* root);
// The same, adding to *counts.
bool ParseHive(const std::string& bytes, RegNode* root, ParseCounts* counts);
// The bytes of a hive file whose root key is `root`.
std::string EncodeHive(const RegNode& root);

}  // namespace platform::hive
