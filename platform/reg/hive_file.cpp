#include "platform/reg/hive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/received_file.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"
#include "platform/reg/registry.h"

namespace platform::hive {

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

namespace {

constexpr std::string_view kHiveEnd = ".hive";
constexpr std::string_view kLockEnd = ".hive.lock";

// A regular file of one link within kMaxHiveBytes that only `owner` has and may write.
bool IsHiveOf(const struct stat& st, uid_t owner) {
  return IsOneLinkFile(st) && st.st_size >= 0 && size_t(st.st_size) <= kMaxHiveBytes &&
         IsTrustedAs(st, owner, Writers::Owner);
}

// The uid the passwd database gives `user`.
bool PasswdUid(const std::string& user, uid_t* uid) {
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  *uid = found->pw_uid;
  return true;
}

// The names in the folder held by `fd`, read once.
std::vector<std::string> FolderNames(int fd) {
  std::vector<std::string> names;
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// Sets `name` of the registry folder `dir` aside when it still is the file `st` describes;
// one trace line names it.
bool SetAsideTraced(int dir, const std::string& name, const struct stat& st) {
  std::string aside;
  if (!platform::SetAsideAt(dir, name, st, &aside)) return false;
  OutputDebugString(Utf8ToUtf16("registry: set aside " + name + " (uid " + std::to_string(st.st_uid) +
                                ", not its user's) as " + aside + "\n"));
  return true;
}

// Sets aside what lies at a known user's hive or lock name in `dir` and is not that user's:
// one look-up per known name, whatever else lies in the folder.
void SetAsideForeignAt(int dir, const std::vector<KnownHiveUser>& known) {
  for (const KnownHiveUser& k : known) {
    for (const std::string_view end : {kHiveEnd, kLockEnd}) {
      const std::string name = k.user + std::string(end);
      struct stat st;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != k.uid) SetAsideTraced(dir, name, st);
    }
  }
}

// Waits up to kForeignWaitMs while someone else's entry lies at `path`, where `owner`'s
// file belongs: root's watch sets it aside (hive_watch.h). True when the name came free
// or holds `owner`'s file.
bool WaitForForeignToGo(const std::string& path, uid_t owner) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kForeignWaitMs);
  for (;;) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid == owner) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::string HiveUserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && ValidHiveName(found->pw_name))
    return found->pw_name;
  return "uid" + std::to_string(uid);
}

bool HiveUserUid(const std::string& user, uid_t* uid) {
  if (PasswdUid(user, uid)) return true;
  // "uid<N>", as HiveUserName names a uid that has no passwd name of its own.
  if (!user.starts_with("uid") || user.size() < 4 || user.size() > 13) return false;
  uint64_t number = 0;
  for (char c : std::string_view(user).substr(3)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + uint64_t(c - '0');
  }
  if (number > uint64_t(uid_t(-1)) - 1 || HiveUserName(uid_t(number)) != user) return false;
  *uid = uid_t(number);
  return true;
}

bool IsOwnHiveFile(const std::string& user, const struct stat& st) {
  uid_t uid = 0;
  return HiveUserUid(user, &uid) && IsHiveOf(st, uid);
}

bool IsSelfHiveFile(const struct stat& st) { return IsHiveOf(st, ::geteuid()); }

bool SetAsideWhenForeign(int dir, const std::string& name) {
  std::string user;
  if (name.ends_with(kLockEnd)) {
    user = name.substr(0, name.size() - kLockEnd.size());
  } else if (name.ends_with(kHiveEnd)) {
    user = name.substr(0, name.size() - kHiveEnd.size());
  }
  uid_t uid = 0;
  if (user.empty() || !ValidHiveName(user) || !HiveUserUid(user, &uid)) return false;
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != uid &&
         SetAsideTraced(dir, name, st);
}

bool SetAsideForeign(const std::string& name, const struct stat& st) {
  const UniqueFd dir(::open(RegistryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.Valid() && SetAsideTraced(dir.Get(), name, st);
}

std::vector<KnownHiveUser> KnownHiveUsers() {
  std::vector<KnownHiveUser> users;
  {
    // The passwd database's cursor is the process's one: walked by one thread at a time.
    static std::mutex cursor;
    const std::lock_guard<std::mutex> guard(cursor);
    std::vector<char> buffer(16384);
    passwd pw;
    passwd* found = nullptr;
    ::setpwent();
    while (::getpwent_r(&pw, buffer.data(), buffer.size(), &found) == 0 && found) {
      users.push_back({ValidHiveName(found->pw_name) ? found->pw_name : "uid" + std::to_string(found->pw_uid),
                       found->pw_uid});
    }
    ::endpwent();
  }
  // The calling process's own name also when the database does not hold it ("uid<N>").
  users.push_back({HiveUserName(::geteuid()), ::geteuid()});
  std::sort(users.begin(), users.end(), [](const KnownHiveUser& a, const KnownHiveUser& b) { return a.user < b.user; });
  users.erase(std::unique(users.begin(), users.end(),
                          [](const KnownHiveUser& a, const KnownHiveUser& b) { return a.user == b.user; }),
              users.end());
  // A name the database gives two uids names the uid a look-up by name finds.
  for (KnownHiveUser& known : users) HiveUserUid(known.user, &known.uid);
  return users;
}

std::vector<std::string> ListOwnHiveUsers() {
  std::vector<std::string> users;
  const UniqueFd dir(::open(RegistryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) return users;
  const std::vector<KnownHiveUser> known = KnownHiveUsers();
  if (::geteuid() == 0) SetAsideForeignAt(dir.Get(), known);
  for (const KnownHiveUser& k : known) {
    struct stat st;
    if (::fstatat(dir.Get(), (k.user + std::string(kHiveEnd)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      users.push_back(k.user);
  }
  return users;
}

std::vector<std::string> ListHiveUsers() {
  std::vector<std::string> users;
  const UniqueFd dir(::open(RegistryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) return users;
  if (::geteuid() == 0) SetAsideForeignAt(dir.Get(), KnownHiveUsers());
  for (const std::string& name : FolderNames(dir.Get())) {
    if (!name.ends_with(kHiveEnd)) continue;
    const std::string user = name.substr(0, name.size() - kHiveEnd.size());
    if (ValidHiveName(user)) users.push_back(user);
  }
  std::sort(users.begin(), users.end());
  users.erase(std::unique(users.begin(), users.end()), users.end());
  return users;
}

LONG LoadHive(const std::string& user, RegNode* root, HiveCheck check, HiveSource* from) {
  if (!ValidHiveName(user)) return ERROR_FILE_NOT_FOUND;
  // Not blocked by a pipe planted at the name.
  UniqueFd fd(::open(RegistryHivePath(user).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return ErrnoResult(errno);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return ErrnoResult(errno);
  if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxHiveBytes) return ERROR_BADDB;
  if (check == HiveCheck::Owner && !IsOwnHiveFile(user, st)) return ERROR_ACCESS_DENIED;
  if (check == HiveCheck::Self && !IsSelfHiveFile(st)) return ERROR_FILE_NOT_FOUND;  // someone else's is no hive of ours
  std::string bytes(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ERROR_BADDB;
    done += size_t(n);
  }
  if (!ParseHive(bytes, root)) return ERROR_BADDB;
  if (from) {
    from->fd = std::move(fd);
    from->st = st;
  }
  return ERROR_SUCCESS;
}

LONG SaveHive(const std::string& user, const RegNode& root, const HiveSource* from) {
  const struct stat* read = from ? &from->st : nullptr;
  // Only the current user makes a hive, its own.
  if (!read && user != CurrentRegistryUser()) return ERROR_ACCESS_DENIED;
  const std::string bytes = EncodeHive(root);
  if (bytes.size() > kMaxHiveBytes) return ERROR_BADDB;
  const std::string path = RegistryHivePath(user);
  ReceivedFile file;
  if (const DWORD made = ReceivedFile::CreateOwn(path, 0600, &file); made != ERROR_SUCCESS) return LONG(made);
  // The service (root) writes users' hives too: the new file is owned as the one it read.
  if (read && ::geteuid() == 0 && ::fchown(file.Descriptor(), read->st_uid, read->st_gid) != 0)
    return ErrnoResult(errno);
  if (!file.Write(bytes.data(), bytes.size())) return ErrnoResult(errno);
  if (!read) {
    (void)WaitForForeignToGo(path, ::geteuid());  // a plant at the name: root's watch sets it aside
    return LONG(file.Commit());
  }
  // A hive whose file went since it was read is not made again.
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0) return errno == ENOENT ? ERROR_KEY_DELETED : ErrnoResult(errno);
  if (now.st_dev != read->st_dev || now.st_ino != read->st_ino) return ERROR_KEY_DELETED;
  return LONG(file.CommitReplacing());
}

bool MakeRegistryFolder() {
  const std::string dir = RegistryFolder();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
  }
  if (::mkdir(dir.c_str(), 0770) == 0) {
    const UniqueFd made(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.Valid()) return false;
    if (long gid = ProductGroupId(); gid >= 0) {
      if (fchown(made.Get(), uid_t(-1), gid_t(gid)) != 0) {
        // Keeps the creator's group.
      }
    }
    SetFolderMode(made.Get(), 03770);  // after chown, which may clear the set-group bit
  }
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The uid whose hive `user` names; this process's own when there is none.
uid_t HiveUserId(const std::string& user) {
  uid_t uid = 0;
  return HiveUserUid(user, &uid) ? uid : ::geteuid();
}

// The hive's lock file: the user's own and private, so that no one else can open it and
// hold the lock. Root makes it for the user and takes away a file someone else put at its
// name; a user meets such a file as access denied. -1 with errno set.
int OpenHiveLock(const std::string& path, uid_t owner) {
  bool waited = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid() && errno == ENOENT) {
      fd.Reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!fd.Valid() && errno == EEXIST) continue;  // made by another writer meanwhile
      if (fd.Valid() && ::geteuid() == 0 && ::fchown(fd.Get(), owner, gid_t(-1)) != 0) return -1;
      return fd.Release();
    }
    if (!fd.Valid()) return -1;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return -1;
    if (IsOneLinkFile(st) && st.st_uid == owner) {
      if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0600) != 0) return -1;  // made when locks were shared
      return fd.Release();
    }
    if (::geteuid() != 0) {
      if (waited || !WaitForForeignToGo(path, owner)) break;
      waited = true;
      continue;
    }
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        ::unlink(path.c_str()) != 0)
      break;
  }
  errno = EACCES;
  return -1;
}

}  // namespace

HiveWriteLock::HiveWriteLock(const std::string& user)
    : m_fd(OpenHiveLock(RegistryHivePath(user) + ".lock", HiveUserId(user))) {
  if (m_fd.Valid()) {
    while (::flock(m_fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform::hive
