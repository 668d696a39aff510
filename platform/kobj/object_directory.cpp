#include "platform/kobj/object_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/fit_name.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/trusted_file.h"
#include "platform/fs/unique_fd.h"

namespace platform {

namespace {

constexpr size_t kWakeFileSize = 4096;

bool IsKeptUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.';
}

// The level `name` below `parent` as a directory, never through a link: -1 with errno set.
int OpenLevel(int parent, const char* name) {
  return openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The directory's mode: the group's, and sticky, so that a member removes or renames only
// its own objects' files, never root's or another member's (which would give later
// openers a second object of the name, no longer shared with the holders of the first).
constexpr unsigned kObjectDirectoryMode = 03770;

// Makes the file "wake" (the group's, 0660, full size) in a directory being made.
void MakeWakeFile(int dir) {
  UniqueFd wake(openat(dir, "wake", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660));
  if (!wake) return;  // made by the first user of the directory instead
  fchmod(wake.Get(), 0660);
  if (long gid = ProductGroupId(); gid >= 0 && fchown(wake.Get(), uid_t(-1), gid_t(gid)) != 0) {
    // Keeps the creator's group.
  }
  if (ftruncate(wake.Get(), kWakeFileSize) != 0) {
    // Grown by its first user.
  }
}

// Makes the directory itself below `parent`: group-only with the product group. Made
// private first, so that nobody else can use it before its group and mode are set, nor
// take the name of the wake file, which every process of the group must open.
// -1 with errno set (EEXIST when another process made it meanwhile).
int MakeObjectDirectory(int parent, const char* name) {
  if (mkdirat(parent, name, 0700) != 0) return -1;
  UniqueFd dir(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return -1;
  if (long gid = ProductGroupId(); gid >= 0 && fchown(dir.Get(), uid_t(-1), gid_t(gid)) != 0) {
    // Keeps the creator's group.
  }
  MakeWakeFile(dir.Get());
  SetFolderMode(dir.Get(), kObjectDirectoryMode);  // after chown, which may clear the set-group bit
  return dir.Release();
}

// The level `name` below `parent`, made when missing and `create` is set (`last`: the
// directory itself, else a level above it). Invalid with errno set.
UniqueFd OpenOrMakeLevel(int parent, const char* name, bool create, bool last) {
  UniqueFd level(OpenLevel(parent, name));
  if (level || errno != ENOENT || !create) return level;
  if (last) {
    level.Reset(MakeObjectDirectory(parent, name));
    if (level || errno != EEXIST) return level;
  } else if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
    return level;
  }
  level.Reset(OpenLevel(parent, name));  // made now, or by another process meanwhile
  return level;
}

// Root's directory of an earlier version, group-writable without the sticky bit, gets it.
bool AddStickyBit(int level) {
  struct stat st;
  if (fstat(level, &st) != 0) return false;
  if ((st.st_mode & S_ISVTX) || !(st.st_mode & S_IWGRP)) return true;
  const UniqueFd dir(openat(level, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && SetFolderMode(dir.Get(), (st.st_mode & 07777) | S_ISVTX);
}

DWORD LevelError(int error, bool create) {
  if (error == ENOENT) return create ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  if (error == ENOTDIR || error == ELOOP) return ERROR_ACCESS_DENIED;  // a link, or no directory
  return ErrorFromErrno(error);
}

UniqueFd Refused(DWORD error) {
  SetLastError(error);
  return UniqueFd();
}

// Opens `path` one level at a time, as OpenKernelObjectDirectory describes. Invalid with
// the last error set.
UniqueFd WalkToDirectory(const std::string& path, bool create) {
  const std::vector<std::string> levels = PathComponents(path);
  UniqueFd parent(open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent || levels.empty()) return Refused(ERROR_PATH_NOT_FOUND);
  const bool root = geteuid() == 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    const bool last = i + 1 == levels.size();
    // The folder is checked before anything is made in it.
    // Root uses only what the install made (the place rules of platform/fs/held_folder.h):
    // the directory its own and shared with the group only, in a folder of root's alone.
    if (last && root && !IsTrustedAs(parent.Get(), 0, Writers::Owner)) return Refused(ERROR_ACCESS_DENIED);
    UniqueFd level = OpenOrMakeLevel(parent.Get(), levels[i].c_str(), create, last);
    if (!level) return Refused(LevelError(errno, create));
    if (last && root && !IsTrustedAs(level.Get(), 0, Writers::Group)) return Refused(ERROR_ACCESS_DENIED);
    if (last && root && !AddStickyBit(level.Get())) return Refused(ERROR_ACCESS_DENIED);
    parent = std::move(level);
  }
  return parent;
}

}  // namespace

int OpenKernelObjectDirectory(bool create) {
  static std::mutex lock;
  static auto* held = new std::map<std::string, int>;  // lives until exit
  const std::string path = KernelObjectDirectory();
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = held->find(path); it != held->end()) {
    struct stat st;
    if (fstat(it->second, &st) == 0 && st.st_nlink > 0) return it->second;
    // Removed since: opened anew below. The old descriptor stays open, so that its number,
    // which keys the wake channel mapped there, is never taken by another directory.
  }
  UniqueFd dir = WalkToDirectory(path, create);
  if (!dir) return -1;
  (*held)[path] = dir.Get();
  return dir.Release();
}

std::string KernelObjectFileName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxObjectName) return {};
  std::string out;
  std::u16string_view rest = name;
  if (name.starts_with(u"Global\\")) {
    out = "g.";
    rest.remove_prefix(7);
  } else {
    if (name.starts_with(u"Local\\")) rest.remove_prefix(6);
    out = "u";
    out += std::to_string(geteuid());
    out += '.';
  }
  const size_t prefix = out.size();
  size_t cut = std::string::npos;  // where the encoding passed the readable limit
  for (char16_t c : rest) {
    if (cut == std::string::npos && out.size() - prefix > kMaxEncodedName / 2) cut = out.size();
    if (IsKeptUnit(c)) {
      out += char(c);
    } else {
      const unsigned char unit[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
      out += '%';
      out += HexText(unit, 2, HexCase::Upper);
    }
  }
  if (out.size() - prefix > kMaxEncodedName) {
    std::string hash = NameDigestHex(name);
    if (hash.empty()) return {};
    out.resize(cut);
    out += '+';
    out += hash;
  }
  return out;
}

bool IsGroupWritableIn(int directory, const struct stat& st) {
  struct stat folder;
  return fstat(directory, &folder) == 0 && st.st_gid == folder.st_gid && (st.st_mode & 0060) == 0060;
}

void KeepSharedAsRoot(int directory, int fd) {
  struct stat st, folder;
  if (geteuid() != 0 || fstat(fd, &st) != 0 || !IsOneLinkFile(st) || fstat(directory, &folder) != 0) return;
  const long product = ProductGroupId();
  const gid_t group = product >= 0 ? gid_t(product) : folder.st_gid;
  if (st.st_uid != 0 || st.st_gid != group) {
    if (fchown(fd, 0, group) != 0) return;
  }
  if ((st.st_mode & 07777) != 0660) fchmod(fd, 0660);
}

int NameRegister(int directory) {
  static std::mutex lock;
  static auto* registers = new std::map<int, int>;  // lives until exit
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = registers->find(directory); it != registers->end()) return it->second;
  const int names = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (names < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  try {
    (*registers)[directory] = names;
  } catch (const std::bad_alloc&) {
    close(names);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  return names;
}

WakeChannel* SharedWakeChannel(int directory) {
  static std::mutex lock;
  static auto* channels = new std::map<int, WakeChannel*>;  // lives until exit
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = channels->find(directory); it != channels->end()) return it->second;

  int fd = openat(directory, "wake", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd >= 0) {
    fchmod(fd, 0660);
    if (long gid = ProductGroupId(); gid >= 0 && fchown(fd, uid_t(-1), gid_t(gid)) != 0) {
      // Keeps the creator's group.
    }
  } else if (errno == EEXIST) {
    fd = openat(directory, "wake", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  // The descriptor stays open with the mapping, which is mended from it after a cut.
  UniqueFd file(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  const bool linked = S_ISREG(st.st_mode) && st.st_nlink > 1;
  if (!(IsOneLinkFile(st) || (linked && IsGroupWritableIn(directory, st) && size_t(st.st_size) == kWakeFileSize))) {
    SetLastError(ERROR_INVALID_HANDLE);  // not a plain file, or another's file of a second name
    return nullptr;
  }
  KeepSharedAsRoot(directory, fd);
  std::unique_ptr<MendedMapping> mapping(new (std::nothrow) MendedMapping);
  if (!mapping) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((size_t(st.st_size) < kWakeFileSize && ftruncate(fd, kWakeFileSize) != 0) ||
      !mapping->Map(fd, kWakeFileSize)) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  std::unique_ptr<WakeChannel> channel(new (std::nothrow) WakeChannel(mapping.get()));
  if (!channel) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The descriptor, the mapping and the channel live until exit.
  file.Release();
  (void)mapping.release();
  WakeChannel* kept = channel.release();
  (*channels)[directory] = kept;
  return kept;
}

}  // namespace platform
