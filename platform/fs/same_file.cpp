/*
 * Compares files by device and inode, so two names or descriptors match only when they reach one
 * file. A folder entry is checked against an open or described file without following a link at
 * the name.
 */
#include "platform/fs/same_file.h"

#include <fcntl.h>

#include "platform/fs/trusted_file.h"

namespace platform {

FileKey KeyOf(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

bool IsSameFile(const struct stat& a, const struct stat& b) { return IsSameFile(KeyOf(a), KeyOf(b)); }

bool IsSameFile(const FileKey& a, const FileKey& b) { return a.device == b.device && a.inode == b.inode; }

bool NameIsFile(int folder, const std::string& name, const struct stat& st) {
  struct stat named;
  // AT_SYMLINK_NOFOLLOW makes a link at the name compare as the link itself, so it never matches
  // the file it points to.
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(named, st);
}

bool NameIsFile(int folder, const std::string& name, int fd) {
  struct stat open;
  return ::fstat(fd, &open) == 0 && NameIsFile(folder, name, open);
}

bool IsOwnClosedFile(const struct stat& st, uid_t owner) {
  // 077 covers every group and other permission bit: mode 0600 passes, 0640 fails.
  return IsOneLinkFile(st) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

}  // namespace platform
