#include "platform/fs/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/base/convert.h"
#include "platform/fs/file_system_identity.h"
#include "platform/fs/folders.h"
#include "platform/fs/same_file.h"
#include "platform/sync/bounded_wait.h"

namespace platform {

namespace {

int OpenFolderAt(int parent, const char* path) {
  return ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

DWORD FolderError(int error) { return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND; }

// What lies at a level that is refused, for the caller's event-log line.
std::string Describe(const std::string& name, const struct stat* st, const char* what) {
  std::string text = name + ": " + what;
  if (st) text += " (owner uid " + std::to_string(st->st_uid) + ")";
  return text;
}

// The group a level gets: the product group, else its parent's.
gid_t LevelGroup(const HeldFolder& parent) {
  if (const long gid = ProductGroupId(); gid >= 0) return gid_t(gid);
  struct stat up;
  return ::fstat(parent.Descriptor(), &up) == 0 ? up.st_gid : gid_t(-1);
}

// Makes a level root's (as root) with the level group and `mode`.
bool Finish(const HeldFolder& parent, const HeldFolder& level, unsigned mode) {
  const uid_t owner = ::geteuid() == 0 ? 0 : uid_t(-1);
  if (::fchown(level.Descriptor(), owner, LevelGroup(parent)) != 0 && owner == 0) return false;
  return SetFolderMode(level.Descriptor(), mode);  // after chown, which may clear the set-group bit
}

// A process that is not root uses a level that is its own, root's or in the parent's
// group, and not writable by others.
bool UsableByUser(const struct stat& st, const struct stat& up) {
  const bool ours = st.st_uid == ::geteuid() || st.st_uid == 0;
  return !(st.st_mode & S_IWOTH) && (ours || st.st_gid == up.st_gid);
}

// Root's level is made under a name no one knows before, finished there (root's, the
// level group, `mode`) and renamed into place without replacing anything, so a member who
// makes an entry at the name meanwhile never has root's level refused: that entry is set
// aside in turn and root tries again. Each round sets one of the member's entries aside, so
// the rounds end by time, not by a count a member could use up. kRootsLevelAppeared when
// another root process put its level there first; *more counts the entries set aside.
constexpr DWORD kRootsLevelAppeared = ERROR_ALREADY_EXISTS;
constexpr auto kPlaceLevelBound = std::chrono::seconds(5);

DWORD PlaceRootsLevel(const HeldFolder& parent, const std::string& name, unsigned mode, HeldFolder* level,
                      unsigned* more) {
  std::string random;
  if (!RandomNameHex(&random)) return ERROR_ACCESS_DENIED;
  const std::string draft = ".level-" + name + "-" + random;
  if (!IsBaseName(draft) || ::mkdirat(parent.Descriptor(), draft.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  HeldFolder made;
  struct stat st;
  if (made.OpenChild(parent, draft, false) != ERROR_SUCCESS || ::fstat(made.Descriptor(), &st) != 0 || st.st_uid != 0 ||
      !Finish(parent, made, mode)) {
    (void)::unlinkat(parent.Descriptor(), draft.c_str(), AT_REMOVEDIR);
    return ERROR_ACCESS_DENIED;
  }
  DWORD result = ERROR_ACCESS_DENIED;
  const auto place = [&] {
    if (::renameat2(parent.Descriptor(), draft.c_str(), parent.Descriptor(), name.c_str(), RENAME_NOREPLACE) == 0)
      return TryOutcome::kTaken;
    if (errno != EEXIST) return TryOutcome::kFailed;
    struct stat taken;
    if (::fstatat(parent.Descriptor(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0)
      return TryOutcome::kBusy;  // gone again
    if (taken.st_uid == 0) {
      result = S_ISDIR(taken.st_mode) ? kRootsLevelAppeared : ERROR_ACCESS_DENIED;
      return TryOutcome::kFailed;
    }
    std::string aside;
    if (SetAsideAt(parent.Descriptor(), name, taken, &aside)) ++*more;
    return TryOutcome::kBusy;
  };
  // No pause between rounds: each one has set a member's entry aside.
  if (WaitWithin(kPlaceLevelBound, {}, place, std::chrono::microseconds(0)) == WaitOutcome::kTaken) {
    const bool ours = NameIsFile(parent.Descriptor(), name, st);
    if (!ours) return ERROR_ACCESS_DENIED;  // renamed away and replaced on the way: nothing is taken
    *level = std::move(made);
    return ERROR_SUCCESS;
  }
  (void)::unlinkat(parent.Descriptor(), draft.c_str(), AT_REMOVEDIR);
  return result;
}

// Root's level in place of a member's entry `st` at `name` (`what` it is, for the report):
// the entry is set aside as it is and root makes its own level there.
DWORD ReplaceMembersEntry(const HeldFolder& parent, const std::string& name, unsigned mode, const struct stat& st,
                          const std::string& what, HeldFolder* level, std::string* refused) {
  std::string aside;
  if (!SetAsideAt(parent.Descriptor(), name, st, &aside)) {
    if (refused) *refused = Describe(name, &st, (what + ", not set aside").c_str());
    return ERROR_ACCESS_DENIED;
  }
  if (refused) *refused = Describe(name, &st, (what + ", set aside as " + aside).c_str());
  unsigned more = 0;
  HeldFolder at;
  const DWORD placed = PlaceRootsLevel(parent, name, mode, &at, &more);
  if (refused && more) *refused += " (and " + std::to_string(more) + " more made there meanwhile)";
  if (placed == kRootsLevelAppeared) return HoldLevel(parent, name, mode, level, refused);
  if (placed != ERROR_SUCCESS) return placed;
  *level = std::move(at);
  return ERROR_SUCCESS;
}

}  // namespace

bool IsBaseName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() <= NAME_MAX;
}

DWORD HeldFolder::Open(const std::string& path) {
  m_fd.Reset(path.empty() ? -1 : OpenFolderAt(AT_FDCWD, path.c_str()));
  return m_fd.Valid() ? ERROR_SUCCESS : FolderError(errno);
}

DWORD HeldFolder::OpenChild(const HeldFolder& parent, const std::string& name, bool create) {
  m_fd.Reset();
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (!parent.Valid()) return ERROR_PATH_NOT_FOUND;
  if (create && ::mkdirat(parent.Descriptor(), name.c_str(), 0777) != 0 && errno != EEXIST) return FolderError(errno);
  m_fd.Reset(OpenFolderAt(parent.Descriptor(), name.c_str()));
  return m_fd.Valid() ? ERROR_SUCCESS : FolderError(errno);
}

HeldFolder::Entry HeldFolder::Probe(const std::string& name, uint64_t* size) const {
  struct stat st;
  if (!IsBaseName(name) || ::fstatat(m_fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return IsBaseName(name) && errno == ENOENT ? Entry::Missing : Entry::Other;
  if (!IsOneLinkFile(st)) return Entry::Other;
  if (size) *size = uint64_t(st.st_size);
  return Entry::File;
}

bool HeldFolder::IsOwnFile(const std::string& name) const {
  struct stat st;
  return IsBaseName(name) && ::fstatat(m_fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsOneLinkFile(st) && st.st_uid == CurrentFileSystemUid();
}

std::vector<std::string> HeldFolder::Names() const {
  std::vector<std::string> names;
  const int fd = ::dup(m_fd.Get());
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

bool LockWholeFile(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool HeldFolder::Lock() const { return LockWholeFile(m_fd.Get()); }

bool HeldFolder::Remove(const std::string& name) const {
  return IsBaseName(name) && (::unlinkat(m_fd.Get(), name.c_str(), 0) == 0 || errno == ENOENT);
}

DWORD HeldFolder::OpenEachLevel(const std::string& path) {
  m_fd.Reset();
  HeldFolder at;
  if (at.Open(path.starts_with('/') ? "/" : ".") != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
  for (const std::string& name : PathComponents(path)) {
    HeldFolder next;
    if (next.OpenChild(at, name, false) != ERROR_SUCCESS) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    at = std::move(next);
  }
  *this = std::move(at);
  return ERROR_SUCCESS;
}

DWORD HeldFolder::Duplicate(HeldFolder* copy) const {
  copy->m_fd.Reset(m_fd.Valid() ? ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);
  return copy->m_fd.Valid() ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

std::string HeldFolder::PathThrough(const std::string& name) const { return PathThroughDescriptor(m_fd.Get(), name); }

std::string HeldFolder::CurrentPath() const { return CurrentPathOf(m_fd.Get()); }

bool HeldFolder::IsFolderAt(const std::string& path) const {
  struct stat there, here;
  return ::stat(path.c_str(), &there) == 0 && ::fstat(m_fd.Get(), &here) == 0 && IsSameFile(there, here);
}

UniqueFd HeldFolder::OpenFile(const std::string& name) const {
  if (!IsBaseName(name)) return UniqueFd();
  return UniqueFd(::openat(m_fd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool HeldFolder::IsRootsAlone() const { return IsTrustedAs(m_fd.Get(), 0, Writers::Owner); }

bool HeldFolder::SettleOwnFile(const std::string& name, unsigned mode) const {
  if (!IsBaseName(name)) return false;
  const UniqueFd file(::openat(m_fd.Get(), name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  struct stat st, folder;
  if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || ::fstat(m_fd.Get(), &folder) != 0 || !IsOneLinkFile(st) ||
      st.st_uid != ::geteuid())
    return false;
  const long product = ProductGroupId();
  return ::fchown(file.Get(), uid_t(-1), product >= 0 ? gid_t(product) : folder.st_gid) == 0 &&
         ::fchmod(file.Get(), mode) == 0;
}

DWORD HoldLevel(const HeldFolder& parent, const std::string& name, unsigned mode, HeldFolder* level,
                std::string* refused) {
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  const bool made = ::mkdirat(parent.Descriptor(), name.c_str(), 0700) == 0;  // private until finished
  if (!made && errno != EEXIST) return ErrorFromErrno(errno);
  HeldFolder at;
  if (at.OpenChild(parent, name, false) != ERROR_SUCCESS) {
    const int error = errno;
    if (error == ENOENT) return ERROR_PATH_NOT_FOUND;
    const char* what = error == ELOOP ? "a link" : error == EACCES ? "closed" : "no folder";
    // A member's link or file at the name is set aside as its folder would be.
    struct stat entry;
    if (::geteuid() == 0 && (error == ELOOP || error == ENOTDIR) &&
        ::fstatat(parent.Descriptor(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && entry.st_uid != 0) {
      return ReplaceMembersEntry(parent, name, mode, entry, what, level, refused);
    }
    if (refused) *refused = Describe(name, nullptr, what);
    return ERROR_ACCESS_DENIED;
  }
  struct stat st, up;
  if (::fstat(at.Descriptor(), &st) != 0 || ::fstat(parent.Descriptor(), &up) != 0) return ErrorFromErrno(errno);
  if (made) {
    if (!Finish(parent, at, mode)) return ERROR_ACCESS_DENIED;
  } else if (::geteuid() != 0) {
    if (!UsableByUser(st, up)) {
      if (refused) *refused = Describe(name, &st, "another user's");
      return ERROR_ACCESS_DENIED;
    }
  } else if (st.st_uid == 0) {
    // Root's own: one anyone could write to is refused; one looser than its place allows
    // is tightened (an update folder of an earlier version), a stricter one left as it is,
    // and a group-writable one its place has sticky made so (a level of an earlier version).
    if (!IsTrustedAs(st, 0, Writers::Group)) {
      if (refused) *refused = Describe(name, &st, "writable by others");
      return ERROR_ACCESS_DENIED;
    }
    const unsigned now = st.st_mode & 07777;
    const unsigned wanted = (now & 0777 & ~mode) != 0 ? mode : (now & S_IWGRP) ? now | (mode & S_ISVTX) : now;
    if (wanted != now && !SetFolderMode(at.Descriptor(), wanted)) return ERROR_ACCESS_DENIED;
  } else {
    // Another user's folder, empty or not, is never taken over: a member may still write
    // into it.
    return ReplaceMembersEntry(parent, name, mode, st, "another user's folder", level, refused);
  }
  *level = std::move(at);
  return ERROR_SUCCESS;
}

DWORD HoldOwnFolder(const HeldFolder& parent, const std::string& name, HeldFolder* folder) {
  constexpr unsigned kOwnFolderMode = 0700;
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (!parent.Valid()) return ERROR_PATH_NOT_FOUND;
  if (::mkdirat(parent.Descriptor(), name.c_str(), kOwnFolderMode) != 0 && errno != EEXIST) return FolderError(errno);
  HeldFolder at;
  if (at.OpenChild(parent, name, false) != ERROR_SUCCESS) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  struct stat st;
  if (::fstat(at.Descriptor(), &st) != 0 || st.st_uid != CurrentFileSystemUid()) return ERROR_ACCESS_DENIED;
  // Also when just made: the set-group bit of the parent is inherited whatever the mode asked.
  if ((st.st_mode & 07777) != kOwnFolderMode && ::fchmod(at.Descriptor(), kOwnFolderMode) != 0) return ERROR_ACCESS_DENIED;
  *folder = std::move(at);
  return ERROR_SUCCESS;
}

namespace {

// Why a level of an installed place is not taken, null when it is: root's or the caller's
// own, never writable by others, by its group only when sticky; `last` also sticky and, when
// root's, of `group` (-1: any).
const char* InstalledLevelFault(const struct stat& st, bool last, long group) {
  if (st.st_uid != 0 && st.st_uid != CurrentFileSystemUid()) return "another user's";
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !(st.st_mode & S_ISVTX))) return "writable by others";
  if (last && !(st.st_mode & S_ISVTX)) return "not sticky";
  if (last && st.st_uid == 0 && group >= 0 && st.st_gid != gid_t(group)) return "not the product group's";
  return nullptr;
}

}  // namespace

DWORD HoldInstalledPlace(const std::string& documents, const std::vector<std::string>& levels, HeldFolder* folder,
                         std::string* refused) {
  HeldFolder at;
  if (const DWORD error = at.OpenEachLevel(documents); error != ERROR_SUCCESS) {
    if (refused && error == ERROR_ACCESS_DENIED) *refused = documents + ": a link, no folder or closed";
    return error;
  }
  std::string where = documents;
  struct stat st;
  for (size_t n = 0; n <= levels.size(); ++n) {
    if (n > 0) {
      where += "/" + levels[n - 1];
      HeldFolder next;
      if (next.OpenChild(at, levels[n - 1], false) != ERROR_SUCCESS) {
        if (errno == ENOENT) return ERROR_PATH_NOT_FOUND;
        if (refused) *refused = where + ": a link, no folder or closed";
        return ERROR_ACCESS_DENIED;
      }
      at = std::move(next);
    }
    if (::fstat(at.Descriptor(), &st) != 0) return ErrorFromErrno(errno);
    if (const char* fault = InstalledLevelFault(st, n == levels.size(), ProductGroupId())) {
      if (refused) *refused = Describe(where, &st, fault);
      return ERROR_ACCESS_DENIED;
    }
  }
  *folder = std::move(at);
  return ERROR_SUCCESS;
}

DWORD HoldChosenFolder(const std::string& path, bool create, HeldFolder* folder) {
  constexpr unsigned kChosenFolderMode = 0700;
  HeldFolder at;
  struct stat st;
  if (at.Open(path) != ERROR_SUCCESS) {
    const int error = errno;
    if (error != ENOENT) return ERROR_ACCESS_DENIED;  // a link, no folder or closed
    if (!create) return ERROR_PATH_NOT_FOUND;
    const bool made = CreateFolder(path, kChosenFolderMode);
    if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    if (at.Open(path) != ERROR_SUCCESS) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
    // The set-group bit of the parent is inherited whatever the mode asked.
    if (made && ::fstat(at.Descriptor(), &st) == 0 && st.st_uid == CurrentFileSystemUid() &&
        !SetFolderMode(at.Descriptor(), kChosenFolderMode))
      return ERROR_ACCESS_DENIED;
  }
  if (::fstat(at.Descriptor(), &st) != 0) return ErrorFromErrno(errno);
  if (st.st_uid != CurrentFileSystemUid() && !IsTrustedAs(st, 0, Writers::Sticky)) return ERROR_ACCESS_DENIED;
  *folder = std::move(at);
  return ERROR_SUCCESS;
}

DWORD MakeFreshOwnFolder(const HeldFolder& parent, const std::string& prefix, HeldFolder* folder, std::string* name) {
  std::string random;
  if (!parent.Valid() || !RandomNameHex(&random)) return ERROR_ACCESS_DENIED;
  const std::string fresh = prefix + random;
  if (!IsBaseName(fresh) || ::mkdirat(parent.Descriptor(), fresh.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  HeldFolder made;
  if (made.OpenChild(parent, fresh, false) != ERROR_SUCCESS || !SetFolderMode(made.Descriptor(), 0700)) {
    (void)::unlinkat(parent.Descriptor(), fresh.c_str(), AT_REMOVEDIR);
    return ERROR_ACCESS_DENIED;
  }
  *folder = std::move(made);
  *name = fresh;
  return ERROR_SUCCESS;
}

bool IsOwnPrivateFolder(const HeldFolder& parent, const std::string& name) {
  struct stat st;
  return IsBaseName(name) && ::fstatat(parent.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == CurrentFileSystemUid() && (st.st_mode & 077) == 0;
}

bool SetAsideAt(int folder, const std::string& name, const struct stat& st, std::string* aside) {
  if (!IsBaseName(name)) return false;
  do {
    std::string random;
    if (!RandomNameHex(&random)) return false;
    *aside = ".set-aside-" + name + "-" + random;
  } while (::renameat2(folder, name.c_str(), folder, aside->c_str(), RENAME_NOREPLACE) != 0 && errno == EEXIST);
  struct stat moved;
  if (::fstatat(folder, aside->c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (IsSameFile(moved, st)) return true;
  // Another entry took the name after it was looked at: it goes back.
  (void)::renameat2(folder, aside->c_str(), folder, name.c_str(), RENAME_NOREPLACE);
  return false;
}

DWORD HoldDocuments(const std::string& path, HeldFolder* folder, std::string* refused) {
  HeldFolder at;
  if (const DWORD error = at.OpenEachLevel(path); error != ERROR_SUCCESS) {
    if (refused) *refused = path + ": a link, no folder or closed";
    return error;
  }
  struct stat st;
  if (::fstat(at.Descriptor(), &st) != 0) return ErrorFromErrno(errno);
  if (::geteuid() == 0 && !IsTrustedAs(st, 0, Writers::Group)) {
    if (refused) *refused = Describe(path, &st, "not root's own, or writable by others");
    return ERROR_ACCESS_DENIED;
  }
  *folder = std::move(at);
  return ERROR_SUCCESS;
}

std::string PathThroughDescriptor(int fd, const std::string& name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) (path += '/') += name;
  return path;
}

std::string CurrentPathOf(int fd) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink(PathThroughDescriptor(fd).c_str(), path, sizeof(path) - 1);
  return length > 0 ? std::string(path, size_t(length)) : std::string();
}

bool HandToFolderOwner(int fd, int folder) {
  struct stat made, dir;
  if (::geteuid() != 0) return true;
  if (::fstat(fd, &made) != 0) return false;
  if (made.st_uid != 0) return true;
  return ::fstat(folder, &dir) == 0 && ::fchown(fd, dir.st_uid, dir.st_gid) == 0;
}

bool RandomNameHex(std::string* hex) {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof(bytes), 0) != ssize_t(sizeof(bytes))) return false;
  *hex = HexText(bytes, sizeof(bytes));
  return true;
}

}  // namespace platform
