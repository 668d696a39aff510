// Registry keys kept as hive files, one per user, under the platform root (hive_format.h
// draws the file).
#include "platform/reg/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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
#include "platform/fs/received_file.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/reg/hive_format.h"

namespace platform {

namespace {

using namespace hive;

constexpr const char* kHiveSuffix = ".hive";

// --- files ----------------------------------------------------------------------

LONG ErrnoResult(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP:  // a hive file that is a link is refused
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return LONG(ErrorFromErrno(err));
  }
}

bool ValidHiveName(std::string_view user) {
  if (user.empty() || user.size() > 200 || user[0] == '.') return false;
  for (char c : user) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// Reads a hive; *file (when given) receives the status of the file it was read from.
LONG LoadHive(const std::string& user, RegNode* root, struct stat* file = nullptr) {
  if (!ValidHiveName(user)) return ERROR_FILE_NOT_FOUND;
  UniqueFd fd(::open(RegistryHivePath(user).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return ErrnoResult(errno);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return ErrnoResult(errno);
  if (file) *file = st;
  if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxHiveBytes) return ERROR_BADDB;
  std::string bytes(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ERROR_BADDB;
    done += size_t(n);
  }
  return ParseHive(bytes, root) ? ERROR_SUCCESS : ERROR_BADDB;
}

// The registry folder, made when missing (as the kernel-object directory: the folder
// itself group-shared with the set-group bit, the levels above it 0755).
bool MakeRegistryFolder() {
  const std::string dir = RegistryFolder();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
  }
  if (::mkdir(dir.c_str(), 0770) == 0) {
    if (long gid = ProductGroupId(); gid >= 0) {
      if (chown(dir.c_str(), uid_t(-1), gid_t(gid)) != 0) {
        // Keeps the creator's group.
      }
    }
    chmod(dir.c_str(), 02770);
  }
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the hive to a new owner-only file beside it and renames it over the old one, so
// a reader sees either the old or the new hive, never a part.
LONG SaveHive(const std::string& user, const RegNode& root) {
  const std::string bytes = EncodeHive(root);
  if (bytes.size() > kMaxHiveBytes) return ERROR_BADDB;
  const std::string path = RegistryHivePath(user);
  ReceivedFile file;
  if (const DWORD made = ReceivedFile::CreateOwn(path, 0600, &file); made != ERROR_SUCCESS) return LONG(made);
  // The service (root) writes users' hives too: the new file keeps the hive's owner.
  struct stat old;
  if (::geteuid() == 0 && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchown(file.Descriptor(), old.st_uid, old.st_gid) != 0)
    return ErrnoResult(errno);
  if (!file.Write(bytes.data(), bytes.size())) return ErrnoResult(errno);
  return LONG(file.CommitReplacing());
}

// Serialises the writers of one hive, across processes, for one read-change-write. The
// lock file holds nothing and is opened for reading only, so that the user and the
// service can both lock it whoever made it.
class HiveWriteLock {
 public:
  explicit HiveWriteLock(const std::string& user)
      : m_fd(::open((RegistryHivePath(user) + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)) {
    if (m_fd.Valid()) {
      while (::flock(m_fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  bool Held() const { return m_fd.Valid(); }

 private:
  UniqueFd m_fd;
};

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

RegNode* Walk(RegNode* root, const std::u16string& path) {
  RegNode* node = root;
  for (const std::u16string& part : SplitPath(path)) {
    node = node->Find(part);
    if (!node) return nullptr;
  }
  return node;
}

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
    const std::u16string name = FitName(part, kMaxKeyName, NameCase::Folded);
    if (name.empty()) return ERROR_NOT_ENOUGH_MEMORY;
    if (!ValidName(name, kMaxKeyName)) return ERROR_INVALID_PARAMETER;
    *path = JoinPath(*path, name);
  }
  return ERROR_SUCCESS;
}

bool CanWrite(DWORD access) { return (access & 0x6) != 0; }  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY

// Runs a change on the hive's key at `path` under the write lock and saves the hive.
template <class Change>
LONG ChangeHive(const std::string& user, const std::u16string& path, Change change) {
  if (!ValidHiveName(user)) return ERROR_FILE_NOT_FOUND;
  try {
    HiveWriteLock lock(user);
    if (!lock.Held()) return ErrnoResult(errno);
    RegNode root;
    LONG rc = LoadHive(user, &root);
    if (rc == ERROR_FILE_NOT_FOUND && !path.empty()) return ERROR_KEY_DELETED;
    if (rc != ERROR_SUCCESS) return rc;
    RegNode* node = Walk(&root, path);
    if (!node) return ERROR_KEY_DELETED;
    bool changed = false;
    rc = change(*node, &changed);
    if (rc != ERROR_SUCCESS || !changed) return rc;
    return SaveHive(user, root);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

std::string NormalisedText(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

}  // namespace

std::string RegistryHivePath(const std::string& user) { return RegistryFolder() + "/" + user + kHiveSuffix; }

std::string CurrentRegistryUser() {
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && ValidHiveName(found->pw_name)) {
    return found->pw_name;
  }
  return "uid" + std::to_string(geteuid());
}

LONG FindKeyHolders(const WCHAR* subKey, std::vector<uint32_t>* holders) {
  if (!subKey || !holders) return ERROR_INVALID_PARAMETER;
  holders->clear();
  try {
    std::u16string path;
    if (const LONG rc = CallerKeyPath(subKey, &path); rc != ERROR_SUCCESS) return rc;
    const RegistryKey users = RegistryKey::Users();
    std::u16string name;
    for (DWORD i = 0; users.EnumKey(i, &name) == ERROR_SUCCESS; ++i) {
      const std::string user = Utf16ToUtf8(name);
      RegNode root;
      struct stat file;
      if (LoadHive(user, &root, &file) != ERROR_SUCCESS || !Walk(&root, path)) continue;
      // The hive as read must be the user's own: one link, written by no one else.
      if (file.st_nlink != 1 || (file.st_mode & (S_IWGRP | S_IWOTH)) != 0) continue;
      std::vector<char> buffer(16384);
      passwd pw;
      passwd* found = nullptr;
      if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found ||
          found->pw_uid != file.st_uid)
        continue;
      holders->push_back(uint32_t(file.st_uid));
    }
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
  return key;
}

RegistryKey RegistryKey::Users() {
  RegistryKey key;
  key.m_kind = Kind::Users;
  key.m_access = KEY_ALL_ACCESS;
  return key;
}

LONG RegistryKey::Resolve(const WCHAR* subKey, std::string* hive, std::u16string* path) const {
  if (m_kind == Kind::None) return ERROR_INVALID_HANDLE;
  std::u16string rest;
  if (const LONG rc = CallerKeyPath(subKey ? subKey : u"", &rest); rc != ERROR_SUCCESS) return rc;
  if (m_kind == Kind::Hive) {
    *hive = m_hive;
    *path = JoinPath(m_path, rest);
    return ERROR_SUCCESS;
  }
  // Below HKEY_USERS the first name is the hive.
  std::vector<std::u16string> parts = SplitPath(rest);
  if (parts.empty()) {
    hive->clear();
    path->clear();
    return ERROR_SUCCESS;
  }
  *hive = Utf16ToUtf8(parts[0]);
  path->clear();
  for (size_t i = 1; i < parts.size(); ++i) *path = JoinPath(*path, parts[i]);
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
    key = Users();
  } else {
    try {
      RegNode root;
      rc = LoadHive(hive, &root);
      if (rc != ERROR_SUCCESS) return rc;
      if (!Walk(&root, path)) return ERROR_FILE_NOT_FOUND;
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    key.m_kind = Kind::Hive;
    key.m_hive = hive;
    key.m_path = path;
    key.m_access = access;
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
  if (hive.empty()) return ERROR_ACCESS_DENIED;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  const bool ownHive = m_kind == Kind::Hive && hive == CurrentRegistryUser();
  bool created = false;
  try {
    if (ownHive && !MakeRegistryFolder()) return ERROR_PATH_NOT_FOUND;
    HiveWriteLock lock(hive);
    if (!lock.Held()) return ErrnoResult(errno);
    RegNode root;
    rc = LoadHive(hive, &root);
    if (rc == ERROR_FILE_NOT_FOUND && ownHive) {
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
      rc = SaveHive(hive, root);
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
  *out = std::move(key);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegistryKey::EnumKey(DWORD index, std::u16string* name) const {
  if (!name) return ERROR_INVALID_PARAMETER;
  if (m_kind == Kind::None) return ERROR_INVALID_HANDLE;
  try {
    if (m_kind == Kind::Users) {
      // Hives by file name, in name order so that indexes are stable between calls.
      std::vector<std::string> users;
      if (DIR* dir = ::opendir(RegistryFolder().c_str())) {
        while (dirent* e = ::readdir(dir)) {
          std::string_view file = e->d_name;
          if (file.size() <= 5 || !file.ends_with(kHiveSuffix)) continue;
          std::string user(file.substr(0, file.size() - 5));
          if (ValidHiveName(user)) users.push_back(user);
        }
        ::closedir(dir);
      }
      std::sort(users.begin(), users.end());
      if (index >= users.size()) return ERROR_NO_MORE_ITEMS;
      *name = Utf8ToUtf16(users[index]);
      return ERROR_SUCCESS;
    }
    RegNode root;
    LONG rc = LoadHive(m_hive, &root);
    if (rc != ERROR_SUCCESS) return (rc == ERROR_FILE_NOT_FOUND && !m_path.empty()) ? ERROR_KEY_DELETED : rc;
    RegNode* node = Walk(&root, m_path);
    if (!node) return ERROR_KEY_DELETED;
    if (index >= node->keys.size()) return ERROR_NO_MORE_ITEMS;
    *name = node->keys[index]->name;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryKey::QueryValue(const WCHAR* name, DWORD* type, BYTE* data, DWORD* size) const {
  if (m_kind != Kind::Hive) return m_kind == Kind::None ? ERROR_INVALID_HANDLE : ERROR_FILE_NOT_FOUND;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  try {
    RegNode root;
    LONG rc = LoadHive(m_hive, &root);
    if (rc != ERROR_SUCCESS) return (rc == ERROR_FILE_NOT_FOUND && !m_path.empty()) ? ERROR_KEY_DELETED : rc;
    RegNode* node = Walk(&root, m_path);
    if (!node) return ERROR_KEY_DELETED;
    const RegValue* v = node->FindValue(name ? name : u"");
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    if (!size) return ERROR_SUCCESS;
    const DWORD capacity = *size;
    *size = DWORD(v->data.size());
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
  if ((!data && size) || size > kMaxValueBytes) return ERROR_INVALID_PARAMETER;
  if (type == REG_DWORD && size != 4) return ERROR_INVALID_PARAMETER;
  const std::u16string valueName = name ? name : u"";
  if (valueName.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const BYTE*>("")), size);
  return ChangeHive(m_hive, m_path, [&](RegNode& node, bool* changed) {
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
  withTerminator.push_back(u'\0');
  const std::string bytes = NormalisedText(withTerminator);
  return SetValue(name, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

LONG RegistryKey::SetDWord(const WCHAR* name, DWORD value) const {
  BYTE bytes[4];
  byte_order::PutU32(bytes, value);
  return SetValue(name, REG_DWORD, bytes, 4);
}

LONG RegistryKey::DeleteValue(const WCHAR* name) const {
  if (m_kind != Kind::Hive) return m_kind == Kind::None ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED;
  if (!CanWrite(m_access)) return ERROR_ACCESS_DENIED;
  const std::u16string valueName = name ? name : u"";
  return ChangeHive(m_hive, m_path, [&](RegNode& node, bool* changed) {
    for (auto it = node.values.begin(); it != node.values.end(); ++it) {
      if (IEquals(it->name, valueName)) {
        node.values.erase(it);
        *changed = true;
        return LONG(ERROR_SUCCESS);
      }
    }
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
  if (hive.empty() || parts.empty()) return ERROR_ACCESS_DENIED;  // neither a hive nor its root
  const std::u16string leaf = parts.back();
  parts.pop_back();
  std::u16string parent;
  for (const std::u16string& p : parts) parent = JoinPath(parent, p);
  rc = ChangeHive(hive, parent, [&](RegNode& node, bool* changed) {
    for (auto it = node.keys.begin(); it != node.keys.end(); ++it) {
      if (IEquals((*it)->name, leaf)) {
        if (!(*it)->keys.empty()) return LONG(ERROR_KEY_HAS_CHILDREN);
        node.keys.erase(it);
        *changed = true;
        return LONG(ERROR_SUCCESS);
      }
    }
    return LONG(ERROR_FILE_NOT_FOUND);
  });
  return rc == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : rc;
}

}  // namespace platform
