#include "platform/fs/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/last_error.h"

namespace platform {

// Wraps POSIX path calls, mapping errno to the platform's last-error codes before each failing
// return, alongside pure string helpers that split paths.
PathKind GetPathKind(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // errno is classified before SetLastErrorFromErrno runs on it.
    const bool missing = IsNoSuchPath(errno);
    SetLastErrorFromErrno();
    return missing ? PathKind::Missing : PathKind::Unknown;
  }
  // lstat leaves a link unfollowed; a regular file, like any non-folder, is Other.
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  return PathKind::Other;
}

bool CreateFolder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    // EEXIST and ENOENT get their own codes; every other errno passes through.
    if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    else if (errno == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);
    else SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool RemoveEmptyFolder(const std::string& path) {
  if (::rmdir(path.c_str()) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

PathSplit SplitPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  // Examples: "/a" has its slash at 0, giving folder "/" and name "a"; "a/b/" gives folder "a" and
  // an empty name; "x" gives "." and "x".
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::u16string NameInPath(std::u16string_view path) {
  const size_t slash = path.rfind(u'/');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> names;
  // Example: "//a//b/" yields {"a", "b"}: a slash at `at` adds nothing, and min clamps npos to the
  // size so the last piece is taken and the loop ends.
  for (size_t at = 0; at < path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

bool SetFolderMode(int fd, unsigned wanted) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if ((st.st_mode & 07777) == wanted) return true;
  if (::fchmod(fd, wanted) == 0) return true;
  // When the set-group bit is refused with EPERM, the rest of the mode is set and true returned.
  if (errno == EPERM && (wanted & S_ISGID) && ::fchmod(fd, wanted & ~unsigned(S_ISGID)) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

bool MoveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // errno is saved before SetLastError calls can run.
    const int error = errno;
    if (error == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    else if (error == EXDEV) SetLastError(ERROR_NOT_SAME_DEVICE);
    else SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace platform
