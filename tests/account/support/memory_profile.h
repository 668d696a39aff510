// A user profile in memory for the login tests of the account layer and of both programs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/profile.h"
#include "platform/reg/registry.h"

namespace account_test {

// Profile values by (section, entry); a deleted value is gone from both kinds.
class MemoryProfile final : public platform::desktop::IProfile {
 public:
  // Texts and numbers live in separate maps under the same (section, entry) key, so one key can be
  // present in both at once.
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> strings;
  std::map<std::pair<std::u16string, std::u16string>, UINT> ints;

  std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                           std::u16string_view fallback) override {
    auto it = strings.find(Key(section, entry));
    return it == strings.end() ? std::u16string(fallback) : it->second;
  }
  bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) override {
    // Overwrites any earlier text for the key and always reports success.
    strings[Key(section, entry)] = std::u16string(value);
    return true;
  }
  UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) override {
    auto it = ints.find(Key(section, entry));
    return it == ints.end() ? fallback : it->second;
  }
  bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) override {
    ints[Key(section, entry)] = value;
    return true;
  }
  // Erases the key from both maps. It reports true even when the key was in neither.
  bool DeleteValue(std::u16string_view section, std::u16string_view entry) override {
    strings.erase(Key(section, entry));
    ints.erase(Key(section, entry));
    return true;
  }
  // A section is there while it holds a value; texts read as REG_SZ, numbers as REG_DWORD.
  bool HasSection(std::u16string_view section) override {
    // A linear scan over both maps, so a section exists only while some value carries its name. An
    // emptied section simply vanishes.
    for (const auto& [key, value] : strings)
      if (key.first == section) return true;
    for (const auto& [key, value] : ints)
      if (key.first == section) return true;
    return false;
  }
  bool GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                std::vector<BYTE>* data) override {
    // Texts are checked first, so a key present in both maps reads as REG_SZ.
    if (auto it = strings.find(Key(section, entry)); it != strings.end()) {
      const auto* bytes = reinterpret_cast<const BYTE*>(it->second.c_str());
      // Copies the terminator as well, which is (size + 1) times two bytes: "ab" gives 6 bytes.
      data->assign(bytes, bytes + (it->second.size() + 1) * sizeof(char16_t));
      *type = platform::REG_SZ;
      return true;
    }
    if (auto it = ints.find(Key(section, entry)); it != ints.end()) {
      // The raw sizeof(UINT) bytes of the stored number, in the machine's own byte order.
      const auto* bytes = reinterpret_cast<const BYTE*>(&it->second);
      data->assign(bytes, bytes + sizeof(it->second));
      *type = platform::REG_DWORD;
      return true;
    }
    // On a miss, type and data are left untouched.
    return false;
  }
  // Looks only in the text map; a number under the same key does not count.
  bool HasString(std::u16string_view section, std::u16string_view entry) const {
    return strings.count(Key(section, entry)) != 0;
  }

 private:
  // Copies the views into owned strings, since the map keys must outlive the caller's views.
  static std::pair<std::u16string, std::u16string> Key(std::u16string_view s, std::u16string_view e) {
    return {std::u16string(s), std::u16string(e)};
  }
};

}  // namespace account_test
