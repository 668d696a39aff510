// A file-backed registry: one hive file per user in the registry folder of the roots
// unit. HKEY_CURRENT_USER is the hive of the effective user; HKEY_USERS lists every hive
// by user name. Keys hold sub-keys and REG_SZ / REG_DWORD values; names compare without
// regard to A-Z case. Every operation reads the hive from its file, and every change
// writes the whole hive back atomically under the hive's lock, so other processes see
// a change as soon as the call returns. A key name longer than 255 UTF-16 units (one made
// from a long account name) is kept in its shortened form (platform/fs/fit_name.h): every
// call that names the key by its full name reaches it, and EnumKey gives the short form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform {

namespace hive {
enum class HiveCheck;  // hive_file.h
}

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// Access rights: a key opened for reading refuses changes.
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// Results beyond those of last_error.h.
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;

// Creation dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// An open key: which hive, the path of names inside it, and the access it was opened
// with. Copies are independent handles; nothing needs closing.
class RegistryKey {
 public:
  RegistryKey() = default;

  // HKEY_CURRENT_USER: the effective user's hive, read only from a file that is that
  // user's own (one link, not writable by group or others); a file another user put at
  // its name reads as no hive.
  static RegistryKey CurrentUser();
  // HKEY_USERS: one sub-key per hive, read from whatever file lies at the hive's name.
  static RegistryKey Users();
  // HKEY_USERS as the service reads it for each user: a hive only from a file that is its
  // user's own (hive::IsOwnHiveFile: the owner's, one link, no one else may write it); any
  // other file at a hive's name reads as access denied.
  static RegistryKey UsersOwnHives();
  // The key `subKey` (a '\'-separated path inside a hive) in the one hive that holds it
  // among the users' own hives (as FindKeyHolders counts them). Every later read and
  // change through the key, or a key opened below it, reads that hive only while its file
  // is still the user's own. ERROR_FILE_NOT_FOUND when no such hive holds the key,
  // ERROR_ACCESS_DENIED when more than one does.
  static LONG OpenOwned(const WCHAR* subKey, DWORD access, RegistryKey* out);

  bool IsOpen() const { return m_kind != Kind::None; }
  void Close() { *this = RegistryKey(); }

  // Opens an existing key below this one ('\'-separated path; empty opens this key
  // again). Creates nothing: a missing hive or key is ERROR_FILE_NOT_FOUND.
  LONG Open(const WCHAR* subKey, DWORD access, RegistryKey* out) const;
  // Opens a key, creating it and any missing parents (and the current user's hive).
  // Hives are not created through HKEY_USERS.
  LONG Create(const WCHAR* subKey, DWORD access, RegistryKey* out, DWORD* disposition = nullptr) const;
  // The name of the sub-key at index (in creation order; the hives of HKEY_USERS in name
  // order); ERROR_NO_MORE_ITEMS past the end. Each call reads anew: a caller that walks
  // every hive takes RegistryUsers() instead.
  LONG EnumKey(DWORD index, std::u16string* name) const;
  // Windows-style read: *size is the capacity of data in bytes and receives the size of
  // the value (ERROR_MORE_DATA when it does not fit); data may be null to ask the size.
  // REG_SZ data is UTF-16 with its terminator.
  LONG QueryValue(const WCHAR* name, DWORD* type, BYTE* data, DWORD* size) const;
  LONG SetValue(const WCHAR* name, DWORD type, const BYTE* data, DWORD size) const;
  LONG SetString(const WCHAR* name, const WCHAR* text) const;
  LONG SetDWord(const WCHAR* name, DWORD value) const;
  LONG DeleteValue(const WCHAR* name) const;
  // Deletes a sub-key that has no sub-keys of its own (ERROR_KEY_HAS_CHILDREN).
  LONG DeleteKey(const WCHAR* subKey) const;

 private:
  enum class Kind { None, Users, Hive };

  // Resolves a path below this key into the hive and the names inside it.
  LONG Resolve(const WCHAR* subKey, std::string* hive, std::u16string* path) const;

  Kind m_kind = Kind::None;
  std::string m_hive;     // user name of the hive (Kind::Hive)
  std::u16string m_path;  // names inside the hive, '\'-separated, empty for its root
  DWORD m_access = 0;
  hive::HiveCheck m_check{};  // whose file the hive is read from: any, its user's (OpenOwned), the caller's
};

// The uids of the users whose own hive holds the key `subKey` (a '\'-separated path inside
// a hive). A hive counts only when the file it was read from is a regular file with one
// link that neither group nor others may write, no larger than a hive may be, owned by
// the uid whose hive the name names (hive::HiveUserUid); the file is
// checked before it is parsed, and owner and content come from one open file, never from
// a name written inside it. The hives looked at are those of the local users
// (hive::ListOwnHiveUsers), found once for the whole look-up by their names, so other
// files in the folder cost nothing; each uid counts once. `betweenHives` (tests) runs after each hive is looked at.
LONG FindKeyHolders(const WCHAR* subKey, std::vector<uint32_t>* holders,
                    const std::function<void()>& betweenHives = {});

// The names of the users' hives, from one reading of the registry folder, in name order.
std::vector<std::u16string> RegistryUsers();

// The hive file of a user (in the registry folder) and the current user's name.
std::string RegistryHivePath(const std::string& user);
std::string CurrentRegistryUser();

}  // namespace platform
