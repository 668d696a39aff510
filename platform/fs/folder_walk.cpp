/*
 * Lists a folder's entries through a descriptor opened without following a final link, typing each
 * one by fstatat relative to that descriptor, and also types a path with its links followed and
 * resolves it with realpath. EntryOf is shared by both lookups.
 */
#include "platform/fs/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

// A size is set only for a regular file; any other type leaves kind Other and size 0.
FolderEntry EntryOf(const struct stat& st) {
  FolderEntry entry;
  if (S_ISDIR(st.st_mode)) {
    entry.kind = EntryKind::Folder;
  } else if (S_ISREG(st.st_mode)) {
    entry.kind = EntryKind::File;
    entry.size = uint64_t(st.st_size);
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = EntryKind::Link;
  }
  return entry;
}

}  // namespace

bool ListFolderEntries(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  // O_NOFOLLOW makes the open fail when the last component is a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry gone between readdir and fstatat is skipped; the listing still succeeds.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FolderEntry entry = EntryOf(st);
    entry.name = name;
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool GetFollowedEntry(const std::string& path, FolderEntry* entry) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  *entry = EntryOf(st);
  return true;
}

std::string ResolvePath(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

}  // namespace platform
