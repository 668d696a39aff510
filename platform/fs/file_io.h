// FileIo: the one seam under the storage engine's file I/O (open, read, write, sync,
// truncate, allocate, rename, remove, close; status, mode, owner, lock, flags and listing), in
// the shape of the system calls it stands for: results as they return them, errno set on
// failure. The layers above the platform make their calls of the same shape through it too.
//
// Production runs on the POSIX calls. A test installs its own layer to record every
// write and sync (and so rebuild what a power cut may leave) or to fail the N-th
// operation; it calls through to Posix() for what it lets pass. The calls of the second
// group pass to the system unless a layer takes them. The cost is one indirect call per
// operation.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class FileIo {
 public:
  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t PRead(int fd, void* buffer, size_t count, off_t at) = 0;
  virtual ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) = 0;
  // fdatasync when `dataOnly`, fsync otherwise.
  virtual int Sync(int fd, bool dataOnly) = 0;
  virtual int Truncate(int fd, off_t length) = 0;
  // Reserves [at, at + count) on the disk (posix_fallocate's result: 0 or an error number).
  virtual int Allocate(int fd, off_t at, off_t count) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual int Close(int fd) = 0;

  // fstat; fstatat(folder, name, .., flags).
  virtual int Stat(int fd, struct stat* st);
  virtual int StatAt(int folder, const char* name, struct stat* st, int flags);
  // fchmod.
  virtual int Chmod(int fd, mode_t mode);
  // fchown; (uid_t)-1 or (gid_t)-1 leaves that one as it is.
  virtual int Chown(int fd, uid_t owner, gid_t group);
  // flock(fd, operation).
  virtual int Lock(int fd, int operation);
  // rename that never replaces a file at `to` (EEXIST).
  virtual int RenameNoReplace(const char* from, const char* to);
  // fcntl(fd, F_SETFL, flags).
  virtual int SetFlags(int fd, int flags);
  // sync_file_range(fd, at, count, flags).
  virtual int SyncRange(int fd, off_t at, off_t count, unsigned flags);
  // The names in `folder` (opendir, readdir), "." and ".." left out; 0 or -1.
  virtual int List(const char* folder, std::vector<std::string>* names);

 protected:
  ~FileIo() = default;
};

// The layer in force.
FileIo& Io();
// The POSIX calls themselves.
FileIo& Posix();
// Installs a test's layer; null restores the POSIX one. Not for production code.
void SetIoForTest(FileIo* io);
// stat of `path` (relative to the working folder) through the layer in force.
int StatPath(const char* path, struct stat* st);
// The same without following a link as the last component (lstat).
int LinkStatPath(const char* path, struct stat* st);
// Creates an empty file at `path` with `mode` (less the umask) through the layer in force,
// never over an entry that is there (EEXIST) and never through a link: 0, or -1 and errno.
int CreateEmptyFile(const char* path, mode_t mode);

}  // namespace platform
