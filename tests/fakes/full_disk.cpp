/*
 * SmallTmpfs mounts a size-limited tmpfs on a folder and keeps the error text when it cannot.
 * FullDiskIo installs itself for the platform's file calls while it lives. Every call goes through
 * to the POSIX layer except PWrite, which draws from one atomic budget shared by all writing
 * threads and fails with the chosen error once the budget is spent.
 */
#include "tests/fakes/full_disk.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

SmallTmpfs::SmallTmpfs(const std::string& folder, const std::string& size) : m_folder(folder) {
  // An existing folder is reused.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    m_why = "mkdir: " + std::string(std::strerror(errno));
    return;
  }
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    m_why = "mount tmpfs: " + std::string(std::strerror(errno));
    return;
  }
  m_mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
  // Detached, so that a descriptor a failed test left open cannot keep it mounted.
  if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
}

FullDiskIo::FullDiskIo(size_t budget, int error) : m_left(budget), m_error(error) { platform::SetIoForTest(this); }

FullDiskIo::~FullDiskIo() { platform::SetIoForTest(nullptr); }

int FullDiskIo::Open(const char* path, int flags, mode_t mode) { return platform::Posix().Open(path, flags, mode); }
ssize_t FullDiskIo::PRead(int fd, void* buffer, size_t count, off_t at) {
  return platform::Posix().PRead(fd, buffer, count, at);
}

ssize_t FullDiskIo::PWrite(int fd, const void* bytes, size_t count, off_t at) {
  // What is left of the budget is written (a short write), then every write fails.
  size_t left = m_left.load();
  size_t take = 0;
  // Reserves the bytes atomically; a failed exchange reloads left and retries. With a budget of
  // 10, a write of 4 takes 4 and leaves 6, a write of 8 takes 6 (a short write) and leaves 0, and
  // the next write fails.
  do {
    take = count < left ? count : left;
  } while (!m_left.compare_exchange_weak(left, left - take));
  // A zero-byte write passes through and is not counted as a failure.
  if (take == 0 && count > 0) {
    ++m_failed;
    errno = m_error;
    return -1;
  }
  const ssize_t n = platform::Posix().PWrite(fd, bytes, take, at);
  // Bytes the real write did not take go back to the budget.
  if (n >= 0 && size_t(n) < take) m_left += take - size_t(n);
  return n;
}

int FullDiskIo::Sync(int fd, bool dataOnly) { return platform::Posix().Sync(fd, dataOnly); }
int FullDiskIo::Truncate(int fd, off_t length) { return platform::Posix().Truncate(fd, length); }
int FullDiskIo::Allocate(int fd, off_t at, off_t count) { return platform::Posix().Allocate(fd, at, count); }
int FullDiskIo::Rename(const char* from, const char* to) { return platform::Posix().Rename(from, to); }
int FullDiskIo::Unlink(const char* path) { return platform::Posix().Unlink(path); }
int FullDiskIo::Close(int fd) { return platform::Posix().Close(fd); }

}  // namespace testing_support
