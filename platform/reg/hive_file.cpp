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
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/made_folder.h"
#include "platform/fs/received_file.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/kobj/object_directory.h"
#include "platform/reg/hive_plant.h"
#include "platform/reg/registry.h"
#include "platform/svc/service_manager.h"
#include "platform/sync/bounded_wait.h"
#include "platform/sync/root_wait.h"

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

// Clears the plants (hive_plant.h) at the known users' hive and lock names in `dir`: one
// look-up per known name, whatever else lies in the folder.
void ClearPlantsAt(int dir, const std::vector<KnownHiveUser>& known) {
  for (const KnownHiveUser& k : known) {
    for (const HiveEntry entry : {HiveEntry::Hive, HiveEntry::Lock}) {
      const std::string name = k.user + std::string(entry == HiveEntry::Hive ? kHiveEnd : kLockEnd);
      struct stat st;
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsOwnEntry(entry, st, k.uid))
        (void)ClearPlantAt(dir, name, st, k.uid);
    }
  }
}

// How often a wait for a plant to go looks again, at most.
constexpr std::chrono::milliseconds kPlantPoll{10};

// What is left until `deadline`, as a bound for WaitWithin.
std::chrono::milliseconds BoundTo(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Waits until `deadline` while a plant lies at `name` of `dir`, where `owner`'s own hive or
// lock (`entry`) belongs: root's watch sets another's aside (hive_watch.h), and a plant of
// the caller's own is removed here. True when the name came free or holds `owner`'s own.
bool WaitForPlantToGo(int dir, const std::string& name, HiveEntry entry, uid_t owner,
                      std::chrono::steady_clock::time_point deadline) {
  const auto gone = [&] {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? TryOutcome::kTaken : TryOutcome::kFailed;
    if (IsOwnEntry(entry, st, owner)) return TryOutcome::kTaken;
    if (st.st_uid == ::geteuid()) (void)RemoveOwnPlantAt(dir, name, st);
    return TryOutcome::kBusy;
  };
  return WaitWithin(BoundTo(deadline), {}, gone, kPlantPoll) == WaitOutcome::kTaken;
}

// Whether the entry `name` of `dir` is the caller's own hive and empty (as root's watch
// leaves it in place of a plant, hive_plant.h). Under the hive's write lock only the caller
// and root may replace the caller's own file, so it stays what was read until the caller's
// own rename.
bool HoldsOwnEmptyHive(int dir, const std::string& name) {
  const UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !IsSelfHiveFile(st)) return false;
  const std::string empty = EncodeHive(RegNode{});
  if (size_t(st.st_size) != empty.size()) return false;
  std::string bytes(empty.size(), '\0');
  return ::pread(fd.Get(), bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()) && bytes == empty;
}

std::chrono::steady_clock::time_point ForeignWaitDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(kForeignWaitMs);
}

UniqueFd OpenRegistryFolder() {
  return UniqueFd(::open(RegistryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
  return HiveUserUid(user, &uid) && IsOwnEntry(HiveEntry::Hive, st, uid);
}

bool IsSelfHiveFile(const struct stat& st) { return IsOwnEntry(HiveEntry::Hive, st, ::geteuid()); }

bool ClearIfPlant(int dir, const std::string& name) {
  std::string user;
  const HiveEntry entry = HiveEntryOf(name, &user);
  uid_t uid = 0;
  if (entry == HiveEntry::None || !ValidHiveName(user) || !HiveUserUid(user, &uid)) return false;
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsOwnEntry(entry, st, uid) &&
         ClearPlantAt(dir, name, st, uid);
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
  const UniqueFd dir = OpenRegistryFolder();
  if (!dir.Valid()) return users;
  const std::vector<KnownHiveUser> known = KnownHiveUsers();
  if (::geteuid() == 0) ClearPlantsAt(dir.Get(), known);
  for (const KnownHiveUser& k : known) {
    struct stat st;
    if (::fstatat(dir.Get(), (k.user + std::string(kHiveEnd)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      users.push_back(k.user);
  }
  return users;
}

std::vector<std::string> ListHiveUsers() {
  std::vector<std::string> users;
  const UniqueFd dir = OpenRegistryFolder();
  if (!dir.Valid()) return users;
  if (::geteuid() == 0) ClearPlantsAt(dir.Get(), KnownHiveUsers());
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
  const std::string path = RegistryHivePath(user);
  // Not blocked by a pipe planted at the name.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.Valid()) {
    const int err = errno;
    // A link or a file we may not read at our name: no hive of ours.
    if (check == HiveCheck::Self && (err == EACCES || err == ELOOP) && ::lstat(path.c_str(), &st) == 0 &&
        !IsSelfHiveFile(st))
      return ERROR_FILE_NOT_FOUND;
    return ErrnoResult(err);
  }
  if (fstat(fd.Get(), &st) != 0) return ErrnoResult(errno);
  if (check == HiveCheck::Self && !IsSelfHiveFile(st)) return ERROR_FILE_NOT_FOUND;  // someone else's is no hive of ours
  if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxHiveBytes) return ERROR_BADDB;
  if (check == HiveCheck::Owner && !IsOwnHiveFile(user, st)) return ERROR_ACCESS_DENIED;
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
    // A plant at the name: root's watch sets another's aside, our own goes here.
    const UniqueFd dir = OpenRegistryFolder();
    if (dir.Valid())
      (void)WaitForPlantToGo(dir.Get(), user + std::string(kHiveEnd), HiveEntry::Hive, ::geteuid(), ForeignWaitDeadline());
    const DWORD committed = file.Commit();
    // Root's watch may have put an empty hive of ours there in exchange for a plant.
    if (committed == ERROR_FILE_EXISTS && dir.Valid() && HoldsOwnEmptyHive(dir.Get(), user + std::string(kHiveEnd)))
      return LONG(file.CommitReplacing());
    return LONG(committed);
  }
  // A hive whose file went since it was read is not made again.
  struct stat now;
  if (::lstat(path.c_str(), &now) != 0) return errno == ENOENT ? ERROR_KEY_DELETED : ErrnoResult(errno);
  if (!IsSameFile(now, *read)) return ERROR_KEY_DELETED;
  return LONG(file.CommitReplacing());
}

bool MakeRegistryFolder() {
  const std::string dir = RegistryFolder();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  MakeLevelsAbove(dir, 0755);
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

// A new lock file `name` in `dir`, `owner`'s own (mode 0600); none when the name is taken.
// Root makes it under a name of its own and hands it to `owner` before it takes the lock's
// name, so that no one (root's watch included) ever sees a lock of root's there.
UniqueFd MakeHiveLock(int dir, const std::string& name, uid_t owner) {
  constexpr int kFlags = O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (::geteuid() != 0) return UniqueFd(::openat(dir, name.c_str(), kFlags, 0600));
  std::string random;
  if (!RandomNameHex(&random)) {
    errno = EIO;
    return UniqueFd();
  }
  const std::string draft = ".lock-" + random;
  UniqueFd fd(::openat(dir, draft.c_str(), kFlags, 0600));
  if (!fd.Valid()) return fd;
  if (::fchown(fd.Get(), owner, gid_t(-1)) != 0 ||
      ::renameat2(dir, draft.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    (void)::unlinkat(dir, draft.c_str(), 0);
    errno = err;
    return UniqueFd();
  }
  return fd;
}

// Opens the hive's lock file `name` in `dir`: `owner`'s own (hive_plant.h), so that no one
// else can open it and hold the lock; made when missing. A plant at its name is cleared by
// root, removed by the user when it is the user's own, and otherwise waited for up to
// kForeignWaitMs (root's watch sets it aside). -1 with errno set (EACCES for a plant).
int OpenHiveLock(int dir, const std::string& name, uid_t owner) {
  const auto deadline = ForeignWaitDeadline();
  UniqueFd lock;
  const auto take = [&] {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return TryOutcome::kFailed;
      lock = MakeHiveLock(dir, name, owner);
      if (lock.Valid()) return TryOutcome::kTaken;
      return errno == EEXIST ? TryOutcome::kBusy : TryOutcome::kFailed;
    }
    if (IsOwnEntry(HiveEntry::Lock, st, owner)) {
      UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat opened;
      if (!fd.Valid() && errno != ENOENT) return TryOutcome::kFailed;
      if (fd.Valid() && ::fstat(fd.Get(), &opened) == 0 && IsSameFile(opened, st) &&
          IsOwnEntry(HiveEntry::Lock, opened, owner)) {
        lock = std::move(fd);
        return TryOutcome::kTaken;
      }
      return TryOutcome::kBusy;
    }
    if (::geteuid() == 0) {
      (void)ClearPlantAt(dir, name, st, owner);
      return TryOutcome::kBusy;
    }
    if (WaitForPlantToGo(dir, name, HiveEntry::Lock, owner, deadline)) return TryOutcome::kBusy;  // one more try
    errno = EACCES;
    return TryOutcome::kFailed;
  };
  const WaitOutcome outcome = WaitWithin(BoundTo(deadline), {}, take, kPlantPoll);
  if (outcome == WaitOutcome::kTaken) return lock.Release();
  if (outcome == WaitOutcome::kBoundPassed) errno = EACCES;
  return -1;
}

// Takes the lock of fd's file: false with errno set. Root's service and commands wait for
// it (the user may hold it for as long as it likes) at most kRootWaitBound, and no longer
// once the service's stop is asked for: ETIMEDOUT then.
bool LockHive(int fd) {
  if (!RootWaitsAreBounded()) return LockWholeFile(fd);
  const WaitOutcome outcome = WaitWithin(kRootWaitBound, &ServiceStopPending, [fd] {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryOutcome::kTaken;
    return errno == EWOULDBLOCK || errno == EINTR ? TryOutcome::kBusy : TryOutcome::kFailed;
  });
  if (outcome == WaitOutcome::kBoundPassed || outcome == WaitOutcome::kStopped) errno = ETIMEDOUT;
  return outcome == WaitOutcome::kTaken;
}

// Opens and takes the hive's lock, and holds it only while the lock's name still holds the
// file locked: a lock set aside or removed meanwhile is another's no longer.
int TakeHiveLock(const std::string& user) {
  const UniqueFd dir = OpenRegistryFolder();
  if (!dir.Valid()) return -1;
  const std::string name = user + std::string(kLockEnd);
  const uid_t owner = HiveUserId(user);
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(OpenHiveLock(dir.Get(), name, owner));
    if (!fd.Valid() || !LockHive(fd.Get())) return -1;
    if (NameIsFile(dir.Get(), name, fd.Get())) return fd.Release();
  }
  errno = EACCES;
  return -1;
}

}  // namespace

HiveWriteLock::HiveWriteLock(const std::string& user) : m_fd(TakeHiveLock(user)) {}

}  // namespace platform::hive
