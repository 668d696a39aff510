// The user's profile values of a desktop program: sections are keys below
// "Software\Vantyx\岚屿坊" of the user's hive; '\' and '/' both separate keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform::desktop {

inline constexpr std::u16string_view kProfileRoot = u"Software\\Vantyx\\岚屿坊";

// The key path of a section: the root, then the section's keys joined by '\' (empty keys dropped).
std::u16string ProfileKeyPath(std::u16string_view section);
std::u16string ProfileKeyPath(std::u16string_view section, std::u16string_view root);

class IProfile {
 public:
  virtual ~IProfile() = default;
  virtual std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                                   std::u16string_view fallback) = 0;
  virtual bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) = 0;
  virtual UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) = 0;
  virtual bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) = 0;
  // True when the value is gone afterwards (also when it was never there).
  virtual bool DeleteValue(std::u16string_view section, std::u16string_view entry) = 0;
  // True when the section's key is there, with or without values.
  virtual bool HasSection(std::u16string_view section) = 0;
  // A value's bytes as stored and its registry type (REG_SZ, REG_DWORD or another program's):
  // false when its section or the value is missing.
  virtual bool GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                        std::vector<BYTE>* data) = 0;
};

}  // namespace platform::desktop
