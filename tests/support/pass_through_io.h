// PassThroughIo: a test's file layer that passes every call of the file seam on to the
// POSIX calls; a test derives from it and takes only the calls it counts or fails.
#pragma once

#include "platform/fs/file_io.h"

namespace testing_support {

class PassThroughIo : public platform::FileIo {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return platform::Posix().Open(path, flags, mode); }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override {
    return platform::Posix().PRead(fd, buffer, count, at);
  }
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    return platform::Posix().PWrite(fd, bytes, count, at);
  }
  int Sync(int fd, bool dataOnly) override { return platform::Posix().Sync(fd, dataOnly); }
  int Truncate(int fd, off_t length) override { return platform::Posix().Truncate(fd, length); }
  int Allocate(int fd, off_t at, off_t count) override { return platform::Posix().Allocate(fd, at, count); }
  int Rename(const char* from, const char* to) override { return platform::Posix().Rename(from, to); }
  int Unlink(const char* path) override { return platform::Posix().Unlink(path); }
  int Close(int fd) override { return platform::Posix().Close(fd); }
  int SyncRange(int fd, off_t at, off_t count, unsigned flags) override {
    return platform::Posix().SyncRange(fd, at, count, flags);
  }

 protected:
  ~PassThroughIo() = default;
};

}  // namespace testing_support
