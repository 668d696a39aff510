/*
 * Implements the profile on the current user's registry hive. Each call opens its section's key
 * afresh through OpenSection, so no key handle is kept between calls. OpenSection turns the
 * section into a path below m_root and either creates the keys, for writes, or only opens them for
 * reading, for reads. Reads return the fallback or false on a missing key, a missing value or a
 * value of another type.
 */
#include "platform/desktop/registry_profile.h"

#include <vector>

#include "platform/base/last_error.h"
#include "platform/reg/registry.h"

namespace platform::desktop {

namespace {

// Create makes any missing keys on the path; Open fails when one is missing, which the reads treat
// as no value.
bool OpenSection(std::u16string_view root, std::u16string_view section, bool create, RegistryKey* key) {
  const std::u16string path = ProfileKeyPath(section, root);
  RegistryKey user = RegistryKey::CurrentUser();
  LONG rc = create ? user.Create(path.c_str(), KEY_WRITE, key) : user.Open(path.c_str(), KEY_READ, key);
  return rc == static_cast<LONG>(ERROR_SUCCESS);
}

}  // namespace

std::u16string RegistryProfile::GetString(std::u16string_view section, std::u16string_view entry,
                                          std::u16string_view fallback) {
  RegistryKey key;
  if (!OpenSection(m_root, section, false, &key)) return std::u16string(fallback);
  const std::u16string name(entry);
  // A first query with no buffer gets only the type and the size in bytes, and that size need not
  // include a terminator.
  DWORD type = 0, size = 0;
  if (key.QueryValue(name.c_str(), &type, nullptr, &size) != static_cast<LONG>(ERROR_SUCCESS) || type != REG_SZ)
    return std::u16string(fallback);
  // The buffer is one WCHAR longer than the stored size and zero-filled, so the text ends even
  // when the stored string has no terminator; for example, 10 bytes give 6 WCHARs.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  DWORD capacity = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  if (key.QueryValue(name.c_str(), &type, reinterpret_cast<BYTE*>(text.data()), &capacity) !=
          static_cast<LONG>(ERROR_SUCCESS) ||
      type != REG_SZ)
    return std::u16string(fallback);
  return std::u16string(text.data());  // up to the terminator
}

bool RegistryProfile::WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) {
  RegistryKey key;
  if (!OpenSection(m_root, section, true, &key)) return false;
  const std::u16string name(entry), text(value);
  return key.SetString(name.c_str(), text.c_str()) == static_cast<LONG>(ERROR_SUCCESS);
}

UINT RegistryProfile::GetInt(std::u16string_view section, std::u16string_view entry, UINT fallback) {
  RegistryKey key;
  if (!OpenSection(m_root, section, false, &key)) return fallback;
  const std::u16string name(entry);
  DWORD type = 0, value = 0, size = sizeof(value);
  // Anything but a 4-byte REG_DWORD gives the fallback, so a number stored as a string is not
  // parsed.
  if (key.QueryValue(name.c_str(), &type, reinterpret_cast<BYTE*>(&value), &size) != static_cast<LONG>(ERROR_SUCCESS) ||
      type != REG_DWORD || size != sizeof(value))
    return fallback;
  return value;
}

bool RegistryProfile::WriteInt(std::u16string_view section, std::u16string_view entry, UINT value) {
  RegistryKey key;
  if (!OpenSection(m_root, section, true, &key)) return false;
  const std::u16string name(entry);
  return key.SetDWord(name.c_str(), value) == static_cast<LONG>(ERROR_SUCCESS);
}

bool RegistryProfile::DeleteValue(std::u16string_view section, std::u16string_view entry) {
  RegistryKey key;
  const std::u16string path = ProfileKeyPath(section, m_root);
  // The key is opened for writing but not created, so a delete never makes keys. When the open
  // fails, true is returned, as for a value that was never there.
  if (RegistryKey::CurrentUser().Open(path.c_str(), KEY_WRITE, &key) != static_cast<LONG>(ERROR_SUCCESS)) return true;
  const std::u16string name(entry);
  const LONG rc = key.DeleteValue(name.c_str());
  return rc == static_cast<LONG>(ERROR_SUCCESS) || rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

bool RegistryProfile::HasSection(std::u16string_view section) {
  RegistryKey key;
  // Only whether the key opens for reading is asked.
  return OpenSection(m_root, section, false, &key);
}

bool RegistryProfile::GetValue(std::u16string_view section, std::u16string_view entry, DWORD* type,
                               std::vector<BYTE>* data) {
  RegistryKey key;
  if (!type || !data || !OpenSection(m_root, section, false, &key)) return false;
  const std::u16string name(entry);
  DWORD size = 0;
  // The size comes from a first query and the bytes from a second; data is then cut to the byte
  // count the second query reports.
  if (key.QueryValue(name.c_str(), type, nullptr, &size) != static_cast<LONG>(ERROR_SUCCESS)) return false;
  data->assign(size, 0);
  if (key.QueryValue(name.c_str(), type, data->data(), &size) != static_cast<LONG>(ERROR_SUCCESS)) return false;
  data->resize(size);
  return true;
}

}  // namespace platform::desktop
