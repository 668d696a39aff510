#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace platform {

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

void SetIoForTest(FileIo* io) { g_io.store(io ? io : &g_posix, std::memory_order_release); }

}  // namespace platform
