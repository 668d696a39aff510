// "Is this name still my file?": the one look every check of a name against a file it
// opened, moved or looked at before makes (device and inode; the name never followed).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

// A file as a record keeps it (a process's image, a log's database): its device and inode.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The key of the file `st` describes.
FileKey KeyOf(const struct stat& st);

// Whether `a` and `b` describe one file.
bool IsSameFile(const struct stat& a, const struct stat& b);
bool IsSameFile(const FileKey& a, const FileKey& b);

// Whether the entry `name` of the folder `folder` (a descriptor, or AT_FDCWD with a path)
// is, without following it, the file `st` describes.
bool NameIsFile(int folder, const std::string& name, const struct stat& st);
// The same for the file open as `fd`.
bool NameIsFile(int folder, const std::string& name, int fd);

// Whether `st` is a regular file of one link of `owner`'s that no one else may open.
bool IsOwnClosedFile(const struct stat& st, uid_t owner);

}  // namespace platform
