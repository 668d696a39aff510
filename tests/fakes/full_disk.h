// Disks that fill up under the programs' received files, for the tests of what a transfer
// does when a file does not fit:
//   - SmallTmpfs: a tmpfs of a few KiB or MiB mounted on a folder (root only; Mounted()
//     says whether it worked, so that a test can skip with a message), unmounted again;
//   - FullDiskIo: a layer under platform::Io() whose writes stop after a budget of bytes,
//     failing from then on with the error given (ENOSPC, EDQUOT, EACCES), as a disk that
//     filled up or a file that may no longer be written.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/fs/file_io.h"

namespace testing_support {

class SmallTmpfs {
 public:
  // Makes `folder` (when missing) and mounts a tmpfs of `size` ("1m", "256k") on it.
  SmallTmpfs(const std::string& folder, const std::string& size);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return m_mounted; }
  // Why it was not mounted.
  const std::string& Why() const { return m_why; }

 private:
  std::string m_folder;
  bool m_mounted = false;
  std::string m_why;
};

class FullDiskIo final : public platform::FileIo {
 public:
  // Installs itself as platform::Io(); `budget` bytes are written, then `error`.
  FullDiskIo(size_t budget, int error);
  // Restores the POSIX layer. Every thread that writes through it must have stopped.
  ~FullDiskIo();
  FullDiskIo(const FullDiskIo&) = delete;
  FullDiskIo& operator=(const FullDiskIo&) = delete;

  size_t Failed() const { return m_failed.load(); }

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override;
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override;
  int Sync(int fd, bool dataOnly) override;
  int Truncate(int fd, off_t length) override;
  int Allocate(int fd, off_t at, off_t count) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Close(int fd) override;

 private:
  std::atomic<size_t> m_left;
  const int m_error;
  std::atomic<size_t> m_failed{0};
};

}  // namespace testing_support
