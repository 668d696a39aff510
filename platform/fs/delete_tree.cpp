/*
 * Deletes a folder tree by a recursive walk in which each entry is looked at, opened and removed
 * relative to its parent's descriptor, never by full path.
 */
#include "platform/fs/delete_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// Removes the entry `name` of the open folder `parent`.
bool DeleteAt(int parent, const char* name, int depth) {
  struct stat st {};
  // ENOENT counts as success, since an entry that is already gone needs no removal.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  // A tree nested deeper than 256 folders is left in place and reported as a failure.
  if (depth > 256) return false;
  // O_NOFOLLOW makes the open fail if the entry was swapped for a link after fstatat.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // DeleteAt runs before `&& ok`, so one failure does not stop the rest of the walk.
    ok = DeleteAt(::dirfd(dir), e->d_name, depth + 1) && ok;
  }
  ::closedir(dir);
  return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

bool DeleteFolderTree(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  // For example, "/tmp/a/" becomes "/tmp/a", with parent "/tmp" and name "a"; "/" alone and
  // relative paths are refused.
  if (p.empty() || p[0] != '/' || slash == std::string::npos || slash + 1 >= p.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string parentPath = slash == 0 ? "/" : p.substr(0, slash);
  const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const bool ok = DeleteAt(parent, p.c_str() + slash + 1, 0);
  if (!ok) SetLastErrorFromErrno();
  ::close(parent);
  return ok;
}

}  // namespace platform
