/*
 * Decides trust in files and folders by owner, write bits and link count. It also opens a path by
 * walking it from "/" one component at a time through descriptors. Each step opens the next name
 * relative to the folder already checked, never following a link, and checks it before going
 * further, so no checked name can be swapped behind the walk. It also looks up the product group's
 * id, once per process.
 */
#include "platform/fs/trusted_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/fs/folders.h"

namespace platform {

namespace {

DWORD Refuse(const std::string& path, const std::string& reason, std::string* why) {
  if (why) *why = path + " " + reason;
  return ERROR_ACCESS_DENIED;
}

// Empty when the component may be trusted, else why not.
std::string Distrust(const struct stat& st, bool last) {
  // Only the last component may be a regular file; every component before it must be a folder.
  if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return last ? "is not a regular file" : "is not a folder";
  // Owners other than root and the effective user are refused, so a manager running as a user can
  // trust its own tree.
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "is owned by uid " + std::to_string(st.st_uid);
  // Folders are judged with Sticky, so a world-writable sticky folder such as /tmp passes, while
  // the final file must be writable by its owner only.
  if (!IsTrustedAs(st, st.st_uid, last ? Writers::Owner : Writers::Sticky)) return "is writable by group or others";
  return {};
}

}  // namespace

bool IsTrustedAs(const struct stat& st, uid_t owner, Writers writers) {
  if (st.st_uid != owner) return false;
  switch (writers) {
    case Writers::Owner:
      return !(st.st_mode & (S_IWGRP | S_IWOTH));
    case Writers::Group:
      return !(st.st_mode & S_IWOTH);
    case Writers::Sticky:
      // A sticky folder passes whatever its write bits are; without the sticky bit it must meet
      // the Owner rule.
      return (st.st_mode & S_ISVTX) || !(st.st_mode & (S_IWGRP | S_IWOTH));
  }
  // Reached only for a value outside the three enumerators, which is refused.
  return false;
}

bool IsTrustedAs(int fd, uid_t owner, Writers writers) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IsTrustedAs(st, owner, writers);
}

bool IsOneLinkFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

bool IsOneLinkFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IsOneLinkFile(st);
}

bool IsRootsOwnFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IsOneLinkFile(st) && IsTrustedAs(st, 0, Writers::Owner);
}

DWORD OpenTrustedFile(const std::string& path, int flags, UniqueFd* file, std::string* why) {
  if (!file) return ERROR_INVALID_PARAMETER;
  const std::vector<std::string> parts = PathComponents(path);
  // A path with no components is refused the same way as a relative one.
  if (path.empty() || path[0] != '/' || parts.empty()) return Refuse(path, "is not an absolute file path", why);
  // The walk starts at "/", held as an O_PATH descriptor and checked as a folder before any
  // component is opened.
  UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0) return ErrorFromErrno(errno);
  std::string walked = "/";
  if (const std::string reason = Distrust(st, false); !reason.empty()) return Refuse(walked, reason, why);
  for (size_t n = 0; n < parts.size(); ++n) {
    const bool last = n + 1 == parts.size();
    const std::string& part = parts[n];
    walked += (n ? "/" : "") + part;
    // "." and ".." are refused so the walk never steps back out of a folder it has already
    // checked.
    if (part == "." || part == "..") return Refuse(path, "is not a plain path", why);
    // Intermediate components open with O_PATH|O_DIRECTORY, enough to serve as openat bases; only
    // the last one gets the caller's flags. With O_PATH and O_NOFOLLOW a link can open as itself
    // instead of failing, so its type is checked again after fstat.
    const int open = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    UniqueFd next(::openat(folder.Get(), part.c_str(), open));
    if (!next.Valid()) {
      // A missing component is reported as not found, and why is left unset.
      if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
      if (errno == ELOOP || errno == ENOTDIR) return Refuse(walked, "is a link or not a folder", why);
      return Refuse(walked, "cannot be opened", why);
    }
    if (::fstat(next.Get(), &st) != 0) return ErrorFromErrno(errno);
    if (S_ISLNK(st.st_mode)) return Refuse(walked, "is a link", why);
    if (const std::string reason = Distrust(st, last); !reason.empty()) return Refuse(walked, reason, why);
    // The checked descriptor becomes the base for the next name; after the last step it holds the
    // file.
    folder = std::move(next);
  }
  *file = std::move(folder);
  return ERROR_SUCCESS;
}

namespace {
constexpr const char* kProductGroup = "vantyx";
}  // namespace

long ProductGroupId() {
  // The lookup runs once in a static initializer, and its result, -1 included, is kept for the
  // life of the process.
  static const long gid = [] {
    std::vector<char> buffer(16384);
    group g;
    group* found = nullptr;
    for (;;) {
      int rc = getgrnam_r(kProductGroup, &g, buffer.data(), buffer.size(), &found);
      // ERANGE means the entry did not fit, so the buffer grows from 16 KiB to 64 KiB, 256 KiB and
      // 1 MiB; an ERANGE at 1 MiB gives -1.
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      // A group that does not exist returns 0 with found null, which also gives -1.
      return (rc == 0 && found) ? long(found->gr_gid) : -1L;
    }
  }();
  return gid;
}

}  // namespace platform
