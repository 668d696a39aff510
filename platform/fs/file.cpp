/*
 * Opens a regular file through a single descriptor and maps access rights, share modes and
 * creation dispositions onto open flags and cross-process share locks. Open is the only place a
 * descriptor enters m_fd. Every other method first checks that the descriptor is valid, and
 * transfers check m_access rather than the descriptor's mode, because the descriptor can be
 * read-write even when only read access was asked for. Open, positioned I/O, truncation and sync
 * go through Io(), so a test layer can intercept them. Every failure ends as a last-error code.
 */
#include "platform/fs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/share_mode.h"

namespace platform {

namespace {

// One read or write call moves at most this much (the kernel's own cap is a little below 2 GB).
constexpr size_t kMaxChunk = size_t(1) << 30;

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool FailFromErrno() {
  SetLastErrorFromErrno();
  return false;
}

// Repeats the open only while a signal interrupts it. A descriptor or any other failure comes back
// at once, with errno as open left it.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = Io().Open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens or creates; *existed tells which. Loops while the file vanishes between the two tries.
int OpenOrCreate(const char* path, int flags, bool* existed) {
  // Each attempt first creates exclusively. EEXIST means an entry is already there, so it opens
  // without O_CREAT. ENOENT from that open means the file was removed between the two calls, so
  // the loop tries again. After eight such races it returns -1.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) {
      *existed = false;
      return fd;
    }
    fd = OpenRetrying(path, flags);
    if (fd >= 0 || errno != ENOENT) {
      *existed = true;
      return fd;
    }
  }
  return -1;
}

}  // namespace

File::File(File&& o) noexcept : m_fd(std::move(o.m_fd)), m_access(std::exchange(o.m_access, 0)) {}

// Self-assignment is skipped because Close would drop the very descriptor about to be moved in.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    m_fd = std::move(o.m_fd);
    m_access = std::exchange(o.m_access, 0);
  }
  return *this;
}

void File::Close() {
  m_fd.Reset();  // drops the share locks with the description
  m_access = 0;
}

bool File::Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  // Closing first means a failed Open always leaves the object closed with no access.
  Close();
  // Unknown bits and out-of-range dispositions are refused before the file system is touched.
  if (access & ~(GENERIC_READ | GENERIC_WRITE)) return Fail(ERROR_INVALID_PARAMETER);
  if (share & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) return Fail(ERROR_INVALID_PARAMETER);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
  if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return Fail(ERROR_INVALID_PARAMETER);

  // The descriptor is always readable, since share locks are read locks, and writable
  // whenever the file may be emptied. Read and Write check the access asked for.
  bool mayTruncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Example: GENERIC_READ with CREATE_ALWAYS still opens O_RDWR because ftruncate below needs a
  // writable descriptor. m_access stays GENERIC_READ, so a later Write is refused.
  int flags = ((access & GENERIC_WRITE) || mayTruncate ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW |
              O_NOCTTY | O_NONBLOCK;  // non-blocking only until it is known to be a regular file
  bool existed = true;
  int fd;
  switch (disposition) {
    case CREATE_NEW:
      fd = OpenRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      existed = false;
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      fd = OpenOrCreate(path.c_str(), flags, &existed);
      break;
    default:
      fd = OpenRetrying(path.c_str(), flags);
      break;
  }
  if (fd < 0) return FailFromErrno();

  struct stat st;
  // A fifo, device or directory is refused as ERROR_ACCESS_DENIED. O_NONBLOCK kept the open itself
  // from blocking on a fifo, and F_SETFL 0 clears it once the file is known to be regular, so
  // later reads and writes block normally.
  if (::fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) < 0) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }

  ShareModeRequest request;
  request.read = access & GENERIC_READ;
  request.write = access & GENERIC_WRITE;
  request.shareRead = share & FILE_SHARE_READ;
  request.shareWrite = share & FILE_SHARE_WRITE;
  // Truncation is requested only for a file that existed, since one just created is already empty.
  // AcquireShareMode then applies the rule that a file in use is not emptied.
  request.truncate = existed && mayTruncate;
  if (DWORD error = AcquireShareMode(fd, request)) {
    ::close(fd);
    return Fail(error);
  }
  if (request.truncate) {
    int r;
    do r = ::ftruncate(fd, 0);
    while (r < 0 && errno == EINTR);
    // The errno-based error is captured before close, which could otherwise change errno.
    if (r < 0) {
      DWORD error = SetLastErrorFromErrno();
      ::close(fd);
      return Fail(error);
    }
    EndShareModeTruncation(fd);
  }

  m_fd.Reset(fd);
  m_access = access;
  // Example: OPEN_ALWAYS on an existing file reports ERROR_ALREADY_EXISTS, while OPEN_EXISTING on
  // the same file reports ERROR_SUCCESS.
  bool foundExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(foundExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return true;
}

bool File::Read(void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  auto* p = static_cast<char*>(buffer);
  // Loops because read can return fewer bytes than asked, and each call moves at most kMaxChunk.
  // Example: count 100 with 60 bytes left reads 60, then read returns 0, so the result is true
  // with *done 60.
  while (*done < count) {
    size_t want = count - *done;
    ssize_t n = ::read(m_fd.Get(), p + *done, want < kMaxChunk ? want : kMaxChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) break;  // end of file
    *done += static_cast<DWORD>(n);
  }
  return true;
}

bool File::Write(const void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  auto* p = static_cast<const char*>(buffer);
  while (*done < count) {
    size_t want = count - *done;
    ssize_t n = ::write(m_fd.Get(), p + *done, want < kMaxChunk ? want : kMaxChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    // A write that moves nothing while bytes remain is taken as no room left, so the loop cannot
    // spin.
    if (n == 0) return Fail(ERROR_DISK_FULL);
    *done += static_cast<DWORD>(n);
  }
  return true;
}

bool File::ReadAt(uint64_t offset, void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  if (offset > uint64_t(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<char*>(buffer);
  while (*done < count) {
    size_t want = count - *done;
    // Each chunk starts at offset plus the bytes already done, so a short pread continues where it
    // stopped without moving the file pointer.
    ssize_t n = Io().PRead(m_fd.Get(), p + *done, want < kMaxChunk ? want : kMaxChunk, static_cast<off_t>(offset + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) break;  // end of file
    *done += static_cast<DWORD>(n);
  }
  return true;
}

bool File::WriteAt(uint64_t offset, const void* buffer, DWORD count, DWORD* done) {
  *done = 0;
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (offset > uint64_t(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<const char*>(buffer);
  while (*done < count) {
    size_t want = count - *done;
    ssize_t n =
        Io().PWrite(m_fd.Get(), p + *done, want < kMaxChunk ? want : kMaxChunk, static_cast<off_t>(offset + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) return Fail(ERROR_DISK_FULL);
    *done += static_cast<DWORD>(n);
  }
  return true;
}

bool File::Seek(int64_t offset, DWORD origin, uint64_t* position) {
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  int whence;
  switch (origin) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  off_t r = ::lseek(m_fd.Get(), offset, whence);
  if (r < 0) {
    DWORD error = ErrorFromErrno(errno);
    // Example: with the pointer at 10, Seek(-20, FILE_CURRENT) fails in lseek. base is 10 and 10 -
    // 20 < 0, so the error becomes ERROR_NEGATIVE_SEEK. If base cannot be read, the errno-based
    // error stays.
    if (offset < 0) {
      // Tell a target before the start from one beyond what the file system allows.
      off_t base = 0;
      struct stat st;
      if (whence == SEEK_CUR) base = ::lseek(m_fd.Get(), 0, SEEK_CUR);
      else if (whence == SEEK_END) base = ::fstat(m_fd.Get(), &st) == 0 ? st.st_size : -1;
      if (base >= 0 && base + offset < 0) error = ERROR_NEGATIVE_SEEK;
    }
    return Fail(error);
  }
  if (position) *position = static_cast<uint64_t>(r);
  return true;
}

bool File::GetLength(uint64_t* length) const {
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(m_fd.Get(), &st) < 0) return FailFromErrno();
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::Truncate(uint64_t length) {
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  if (length > uint64_t(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  int r;
  do r = Io().Truncate(m_fd.Get(), static_cast<off_t>(length));
  while (r < 0 && errno == EINTR);
  return r == 0 || FailFromErrno();
}

bool File::Flush() {
  if (!m_fd.Valid()) return Fail(ERROR_INVALID_HANDLE);
  if (!(m_access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  // dataOnly false selects fsync, so metadata is written along with the data.
  return Io().Sync(m_fd.Get(), false) == 0 || FailFromErrno();
}

}  // namespace platform
