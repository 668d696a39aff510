/*
 * Supplies the FileIo layer that file code reaches through Io(). PosixIo forwards each pure
 * virtual call straight to its POSIX function, and the non-pure members defined here do the same
 * for any layer that does not override them. One static PosixIo is the default. g_io holds the
 * layer in force and is swapped by SetIoForTest with release and acquire ordering, so a thread
 * that loads a new pointer also sees what was written to that layer before it was installed. The
 * helpers at the end send path stat and exclusive creation through the installed layer.
 */
#include "platform/fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include <atomic>

namespace platform {

int FileIo::Stat(int fd, struct stat* st) { return ::fstat(fd, st); }

int FileIo::StatAt(int folder, const char* name, struct stat* st, int flags) {
  return ::fstatat(folder, name, st, flags);
}

int FileIo::Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileIo::Chown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int FileIo::Lock(int fd, int operation) { return ::flock(fd, operation); }

int FileIo::RenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int FileIo::SetFlags(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }

int FileIo::SyncRange(int fd, off_t at, off_t count, unsigned flags) { return ::sync_file_range(fd, at, count, flags); }

// Names are appended to `names` without clearing it. On allocation failure the directory is still
// closed and -1 comes back with ENOMEM, possibly after some names were already added.
int FileIo::List(const char* folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder);
  if (!dir) return -1;
  try {
    while (const dirent* entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        names->emplace_back(entry->d_name);
  } catch (const std::bad_alloc&) {
    ::closedir(dir);
    errno = ENOMEM;
    return -1;
  }
  ::closedir(dir);
  return 0;
}

namespace {

class PosixIo final : public FileIo {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override { return ::pread(fd, buffer, count, at); }
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    return ::pwrite(fd, bytes, count, at);
  }
  int Sync(int fd, bool dataOnly) override { return dataOnly ? ::fdatasync(fd) : ::fsync(fd); }
  int Truncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Allocate(int fd, off_t at, off_t count) override { return ::posix_fallocate(fd, at, count); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Unlink(const char* path) override { return ::unlink(path); }
  int Close(int fd) override { return ::close(fd); }
};

PosixIo g_posix;
std::atomic<FileIo*> g_io{&g_posix};

}  // namespace

FileIo& Io() { return *g_io.load(std::memory_order_acquire); }

FileIo& Posix() { return g_posix; }

// Null falls back to g_posix, so g_io never holds null and Io() dereferences it without a check.
void SetIoForTest(FileIo* io) { g_io.store(io ? io : &g_posix, std::memory_order_release); }

int StatPath(const char* path, struct stat* st) { return Io().StatAt(AT_FDCWD, path, st, 0); }

int LinkStatPath(const char* path, struct stat* st) { return Io().StatAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW); }

int CreateEmptyFile(const char* path, mode_t mode) {
  const int fd = Io().Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  Io().Close(fd);
  return 0;
}

}  // namespace platform
