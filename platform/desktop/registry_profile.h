// The profile in the registry: the current user's hive, keys below a root key (by default
// "Software\Vantyx\岚屿坊").
#pragma once

#include "platform/desktop/profile.h"

namespace platform::desktop {

class RegistryProfile final : public IProfile {
 public:
  explicit RegistryProfile(std::u16string_view root = kProfileRoot) : m_root(root) {}

  // Missing keys, missing values and values of another type give the fallback.
  std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                           std::u16string_view fallback) override;
  // Creates the section's keys as needed.
  bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) override;
  UINT GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) override;
  bool WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) override;
  bool DeleteValue(std::u16string_view section, std::u16string_view entry) override;
  bool HasSection(std::u16string_view section) override;
  bool GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                std::vector<BYTE>* data) override;

 private:
  std::u16string m_root;
};

}  // namespace platform::desktop
