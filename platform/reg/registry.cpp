// Registry keys kept as hive files, one per user, under the platform root (hive_format.h
// draws the file, hive_file.h reads and writes it).
#include "platform/reg/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/base/byte_order.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/fit_name.h"
#include "platform/fs/roots.h"
#include "platform/reg/hive_file.h"
#include "platform/reg/hive_format.h"

namespace platform {

namespace {

using namespace hive;

constexpr const char* kHiveSuffix = ".hive";

// Splits on backslashes and drops empty parts. "a\\\\b\\" gives {"a","b"}, and "" gives nothing.
// Tracing "a\\b": end 1 gives "a", start 2; end npos becomes 3 and gives "b", start 4 ends the
// loop.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Follows each part through the case-insensitive Find. An empty path gives the root, and a missing
// part gives nullptr.
RegNode* Walk(RegNode* root, const std::u16string& path) {
  RegNode* node = root;
  for (const std::u16string& part : SplitPath(path)) {
    node = node->Find(part);
    if (!node) return nullptr;
  }
  return node;
}

// Leaves out the backslash when either side is empty, so joins starting from "" never produce a
// leading separator.
std::u16string JoinPath(const std::u16string& base, const std::u16string& rest) {
  if (base.empty()) return rest;
  if (rest.empty()) return base;
  return base + u'\\' + rest;
}

// A key path as a caller gives it, as the names kept in the hive. A name longer than a key
// name may be stands for its shortened form (fit_name.h), whose digest folds A-Z as key
// names compare, so the same account name reaches the same key from every process.
LONG CallerKeyPath(std::u16string_view subKey, std::u16string* path) {
  path->clear();
  for (const std::u16string& part : SplitPath(subKey)) {
    // An empty fitted name is read as an allocation failure, since SplitPath never yields an empty
    // part.
    const std::u16string name = FitName(part, kMaxKeyName, NameCase::Folded);
    if (name.empty()) return ERROR_NOT_ENOUGH_MEMORY;
    // The fitted name is still held to kMaxKeyName and must contain no backslash.
    if (!ValidName(name, kMaxKeyName)) return ERROR_INVALID_PARAMETER;
    *path = JoinPath(*path, name);
  }
  return ERROR_SUCCESS;
}

// Either bit is enough for every change in this file: SetValue, Create, DeleteValue and DeleteKey
// check only this.
bool CanWrite(DWORD access) { return (access & 0x6) != 0; }  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY


// Runs a change on the hive's key at `path` under the write lock and saves the hive.
template <class Change>
LONG ChangeHive(const std::string& user, const std::u16string& path, HiveCheck check, Change change) {
  // A bad hive name is reported as not found before any lock is taken.
  if (!ValidHiveName(user)) return ERROR_FILE_NOT_FOUND;
  try {
    // The lock is held from the load through the save, so the change applies to the hive as read
    // under it.
    HiveWriteLock lock(user);
    if (!lock.Held()) return ErrnoResult(errno);
    RegNode root;
    HiveSource read;
    LONG rc = LoadHive(user, &root, check, &read);
    // A missing hive means the key the handle named is gone. At the root, the plain
    // ERROR_FILE_NOT_FOUND passes through on the next line.
    if (rc == ERROR_FILE_NOT_FOUND && !path.empty()) return ERROR_KEY_DELETED;
    if (rc != ERROR_SUCCESS) return rc;
    RegNode* node = Walk(&root, path);
    if (!node) return ERROR_KEY_DELETED;
    bool changed = false;
    rc = change(*node, &changed);
    // Nothing is saved when the change fails or reports no change.
    if (rc != ERROR_SUCCESS || !changed) return rc;
    return SaveHive(user, root, &read);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Copies the raw bytes of the UTF-16 units in memory order, two per unit, so "ab" gives 4 bytes.
std::string NormalisedText(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// The users whose own hive (IsOwnHiveFile) holds the key at `path`, with their uids.
struct KeyHolder {
  std::string user;
  uint32_t uid;
};
// One look-up of the known users' hives, so a name that comes or goes meanwhile neither
// hides a hive nor shows one twice, and files members add elsewhere in the folder cost
// nothing; a uid that two names reach counts once.
std::vector<KeyHolder> OwnHivesHolding(const std::u16string& path, const std::function<void()>& betweenHives) {
  std::vector<KeyHolder> holders;
  for (std::string& user : ListOwnHiveUsers()) {
    RegNode root;
    HiveSource file;
    // A hive that fails to load under HiveCheck::Owner is treated as not holding the key.
    const bool holds = LoadHive(user, &root, HiveCheck::Owner, &file) == ERROR_SUCCESS && Walk(&root, path);
    const uint32_t uid = uint32_t(file.st.st_uid);
    // The uids are deduplicated by a linear search: the first name that reaches a uid is kept, and
    // later names for the same uid are dropped.
    if (holds && std::none_of(holders.begin(), holders.end(), [uid](const KeyHolder& h) { return h.uid == uid; }))
      holders.push_back(KeyHolder{std::move(user), uid});
    // The callback runs after every hive, whether or not that hive held the key.
    if (betweenHives) betweenHives();
  }
  return holders;
}

}  // namespace

std::string RegistryHivePath(const std::string& user) { return RegistryFolder() + "/" + user + kHiveSuffix; }

std::string CurrentRegistryUser() { return HiveUserName(geteuid()); }

// Lists every hive user from ListHiveUsers, not only those whose hives pass the owner checks.
std::vector<std::u16string> RegistryUsers() {
  std::vector<std::u16string> names;
  for (const std::string& user : ListHiveUsers()) names.push_back(Utf8ToUtf16(user));
  return names;
}

LONG FindKeyHolders(const WCHAR* subKey, std::vector<uint32_t>* holders, const std::function<void()>& betweenHives) {
  if (!subKey || !holders) return ERROR_INVALID_PARAMETER;
  // Cleared first, so earlier contents never mix with this call's results.
  holders->clear();
  try {
    std::u16string path;
    if (const LONG rc = CallerKeyPath(subKey, &path); rc != ERROR_SUCCESS) return rc;
    for (const KeyHolder& holder : OwnHivesHolding(path, betweenHives)) holders->push_back(holder.uid);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

RegistryKey RegistryKey::CurrentUser() {
  RegistryKey key;
  key.m_kind = Kind::Hive;
  key.m_hive = CurrentRegistryUser();
  key.m_access = KEY_ALL_ACCESS;
  // The current user's key reads its hive under HiveCheck::Self, unlike keys opened through
  // UsersOwnHives or OpenOwned.
  key.m_check = HiveCheck::Self;
  return key;
}

RegistryKey RegistryKey::Users() {
  RegistryKey key;
  key.m_kind = Kind::Users;
  key.m_access = KEY_ALL_ACCESS;
  return key;
}

RegistryKey RegistryKey::UsersOwnHives() {
  RegistryKey key = Users();
  key.m_check = HiveCheck::Owner;
  return key;
}

LONG RegistryKey::OpenOwned(const WCHAR* subKey, DWORD access, RegistryKey* out) {
  if (!subKey || !out) return ERROR_INVALID_PARAMETER;
  try {
    std::u16string path;
    if (const LONG rc = CallerKeyPath(subKey, &path); rc != ERROR_SUCCESS) return rc;
    std::vector<KeyHolder> holders = OwnHivesHolding(path, {});
    // No hive holds the key.
    if (holders.empty()) return ERROR_FILE_NOT_FOUND;
    // When more than one uid holds the key, the request is refused rather than one of them being
    // chosen.
    if (holders.size() > 1) return ERROR_ACCESS_DENIED;
    RegistryKey key;
    key.m_kind = Kind::Hive;
    key.m_hive = std::move(holders[0].user);
    key.m_path = std::move(path);
    key.m_access = access;
    key.m_check = HiveCheck::Owner;
    *out = std::move(key);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryKey::Resolve(const WCHAR* subKey, std::string* hive, std::u16string* path) const {
  if (m_kind == Kind::None) return ERROR_INVALID_HANDLE;
  std::u16string rest;
  // A null subKey resolves to the key itself.
  if (const LONG rc = CallerKeyPath(subKey ? subKey : u"", &rest); rc != ERROR_SUCCESS) return rc;
  if (m_kind == Kind::Hive) {
    *hive = m_hive;
    *path = JoinPath(m_path, rest);
    return ERROR_SUCCESS;
  }
  // Below HKEY_USERS the first name is the hive.
  std::vector<std::u16string> parts = SplitPath(rest);
  // This is HKEY_USERS itself: an empty hive and path. Open turns it into a Users key, while
  // Create and DeleteKey refuse it.
  if (parts.empty()) {
    hive->clear();
    path->clear();
    return ERROR_SUCCESS;
  }
  *hive = Utf16ToUtf8(parts[0]);
  path->clear();
  for (size_t i = 1; i < parts.size(); ++i) *path = JoinPath(*path, parts[i]);
  // Only names taken from a caller's path under HKEY_USERS are checked here; a Hive key's m_hive
  // is used as stored.
  return ValidHiveName(*hive) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegistryKey::Open(const WCHAR* subKey, DWORD access, RegistryKey* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  std::string hive;
  std::u16string path;
  LONG rc = Resolve(subKey, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  RegistryKey key;
  if (hive.empty()) {
    // The opened HKEY_USERS keeps KEY_ALL_ACCESS from Users(), whatever `access` asked for.
    key = Users();
  } else {
    try {
      RegNode root;
      // The hive is loaded only to confirm the path exists and is then dropped. A key removed
      // later shows up as ERROR_KEY_DELETED in later calls.
      rc = LoadHive(hive, &root, m_check);
      if (rc != ERROR_SUCCESS) return rc;
      if (!Walk(&root, path)) return ERROR_FILE_NOT_FOUND;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    key.m_kind = Kind::Hive;
    key.m_hive = hive;
    key.m_path = path;
    key.m_access = access;
    key.m_check = m_check;
  }
  *out = std::move(key);
  return ERROR_SUCCESS;
}

LONG RegistryKey::Create(const WCHAR* subKey, DWORD access, RegistryKey* out, DWORD* disposition) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  std::string hive;
  std::u16string path;
  LONG rc = Resolve(subKey, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  // No hive can be created directly below HKEY_USERS.
  if (hive.empty()) return ERROR_ACCESS_DENIED;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  // Only a Hive key on the current user's own hive may start a missing hive; under HKEY_USERS a
  // missing hive is an error.
  const bool ownHive = m_kind == Kind::Hive && hive == CurrentRegistryUser();
  bool created = false;
  try {
    if (ownHive && !MakeRegistryFolder()) return ERROR_PATH_NOT_FOUND;
    HiveWriteLock lock(hive);
    if (!lock.Held()) return ErrnoResult(errno);
    RegNode root;
    HiveSource read;
    rc = LoadHive(hive, &root, m_check, &read);
    // The current user's missing hive starts as the empty root and is saved below even when the
    // path is empty.
    const bool newHive = rc == ERROR_FILE_NOT_FOUND && ownHive;
    if (newHive) {
      created = true;  // the current user's hive starts here
    } else if (rc != ERROR_SUCCESS) {
      return rc;
    }
    RegNode* node = &root;
    for (const std::u16string& part : SplitPath(path)) {
      RegNode* child = node->Find(part);
      if (!child) {
        auto made = std::make_unique<RegNode>();
        made->name = part;
        child = made.get();
        node->keys.push_back(std::move(made));
        created = true;
      }
      node = child;
    }
    if (created) {
      // A new hive is saved with no source; an existing one is saved with what was read under the
      // lock.
      rc = SaveHive(hive, root, newHive ? nullptr : &read);
      if (rc != ERROR_SUCCESS) return rc;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  RegistryKey key;
  key.m_kind = Kind::Hive;
  key.m_hive = hive;
  key.m_path = path;
  key.m_access = access;
  key.m_check = m_check;
  *out = std::move(key);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegistryKey::EnumKey(DWORD index, std::u16string* name) const {
  if (!name) return ERROR_INVALID_PARAMETER;
  if (m_kind == Kind::None) return ERROR_INVALID_HANDLE;
  try {
    if (m_kind == Kind::Users) {
      // The users are listed afresh on each call, so an index can point to a different name
      // between calls as hives come and go.
      const std::vector<std::string> users = ListHiveUsers();
      if (index >= users.size()) return ERROR_NO_MORE_ITEMS;
      *name = Utf8ToUtf16(users[index]);
      return ERROR_SUCCESS;
    }
    RegNode root;
    LONG rc = LoadHive(m_hive, &root, m_check);
    // A missing hive is ERROR_KEY_DELETED below its root and ERROR_FILE_NOT_FOUND at it.
    if (rc != ERROR_SUCCESS) return (rc == ERROR_FILE_NOT_FOUND && !m_path.empty()) ? ERROR_KEY_DELETED : rc;
    RegNode* node = Walk(&root, m_path);
    if (!node) return ERROR_KEY_DELETED;
    // Indexes follow the order of the sub-keys as stored in the hive.
    if (index >= node->keys.size()) return ERROR_NO_MORE_ITEMS;
    *name = node->keys[index]->name;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryKey::QueryValue(const WCHAR* name, DWORD* type, BYTE* data, DWORD* size) const {
  // HKEY_USERS itself holds no values.
  if (m_kind != Kind::Hive) return m_kind == Kind::None ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  try {
    RegNode root;
    LONG rc = LoadHive(m_hive, &root, m_check);
    if (rc != ERROR_SUCCESS) return (rc == ERROR_FILE_NOT_FOUND && !m_path.empty()) ? ERROR_KEY_DELETED : rc;
    RegNode* node = Walk(&root, m_path);
    if (!node) return ERROR_KEY_DELETED;
    const RegValue* v = node->FindValue(name ? name : u"");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    // With no size given, only the type is reported.
    if (!size) return ERROR_SUCCESS;
    const DWORD capacity = *size;
    *size = DWORD(v->data.size());
    // A null buffer only asks for the size.
    if (!data) return ERROR_SUCCESS;
    if (capacity < v->data.size()) return ERROR_MORE_DATA;
    std::memcpy(data, v->data.data(), v->data.size());
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryKey::SetValue(const WCHAR* name, DWORD type, const BYTE* data, DWORD size) const {
  if (m_kind != Kind::Hive) return m_kind == Kind::None ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  // Null data is allowed only with size 0, and no value may exceed kMaxValueBytes.
  if ((!data && size) || size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  // A REG_DWORD must be exactly 4 bytes.
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  const std::u16string valueName = name ? name : u"";
  if (valueName.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  // The empty literal gives a valid pointer, so null data with size 0 makes an empty string.
  std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size);
  // The change always reports itself as changed, so every SetValue saves the hive, even when it
  // writes identical data.
  return ChangeHive(m_hive, m_path, m_check, [&](RegNode& node, bool* changed) {
    // The match ignores case, and the stored name keeps its original case.
    if (RegValue* v = node.FindValue(valueName)) {
      v->type = type;
      v->data = bytes;
    } else {
      node.values.push_back(RegValue{valueName, type, bytes});
    }
    *changed = true;
    return LONG(ERROR_SUCCESS);
  });
}

LONG RegistryKey::SetString(const WCHAR* name, const WCHAR* text) const {
  std::u16string withTerminator = text ? text : u"";
  // The terminator is stored as part of the value, so "ab" becomes 3 units, which is 6 bytes.
  withTerminator.push_back(u'\0');
  const std::string bytes = NormalisedText(withTerminator);
  return SetValue(name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

LONG RegistryKey::SetDWord(const WCHAR* name, DWORD value) const {
  BYTE bytes[4];
  // The byte order is the one byte_order::PutU32 writes.
  byte_order::PutU32(bytes, value);
  return SetValue(name, REG_DWORD, bytes, 4);
}

LONG RegistryKey::DeleteValue(const WCHAR* name) const {
  if (m_kind != Kind::Hive) return m_kind == Kind::None ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  const std::u16string valueName = name ? name : u"";
  return ChangeHive(m_hive, m_path, m_check, [&](RegNode& node, bool* changed) {
    for (auto it = node.values.begin(); it != node.values.end(); ++it) {
      if (IEquals(it->name, valueName)) {
        node.values.erase(it);
        *changed = true;
        return LONG(ERROR_SUCCESS);
      }
    }
    // When no value has that name, ChangeHive saves nothing.
    return LONG(ERROR_FILE_NOT_FOUND);
  });
}

LONG RegistryKey::DeleteKey(const WCHAR* subKey) const {
  std::string hive;
  std::u16string path;
  LONG rc = Resolve(subKey, &hive, &path);
  if (rc != ERROR_SUCCESS) return rc;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  std::vector<std::u16string> parts = SplitPath(path);
  // Refuses both HKEY_USERS and a hive's root key.
  if (hive.empty() || parts.empty()) return ERROR_ACCESS_DENIED;  // neither a hive nor its root
  const std::u16string leaf = parts.back();
  parts.pop_back();
  std::u16string parent;
  for (const std::u16string& p : parts) parent = JoinPath(parent, p);
  // ChangeHive walks to the parent, and the leaf is looked up among the parent's sub-keys.
  rc = ChangeHive(hive, parent, m_check, [&](RegNode& node, bool* changed) {
    for (auto it = node.keys.begin(); it != node.keys.end(); ++it) {
      if (IEquals((*it)->name, leaf)) {
        // Only a key with no sub-keys may be deleted.
        if (!(*it)->keys.empty()) return LONG(ERROR_KEY_HAS_CHILDREN);
        node.keys.erase(it);
        *changed = true;
        return LONG(ERROR_SUCCESS);
      }
    }
    return LONG(ERROR_FILE_NOT_FOUND);
  });
  // A missing parent, or a missing hive below its root, is reported as the sub-key not being
  // found.
  return rc == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : rc;
}

}  // namespace platform
