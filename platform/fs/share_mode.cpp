#include "platform/fs/share_mode.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/last_error.h"

namespace platform {

namespace {

enum Sentinel : int64_t { kOpen = 0, kReaders = 1, kWriters = 2, kNoRead = 3, kNoWrite = 4, kTruncating = 5, kFileWide = 6 };

int LockCall(int fd, int cmd, short type, Sentinel s, flock* out = nullptr) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareLockBase + s;
  fl.l_len = 1;
  int r;
  do r = ::fcntl(fd, cmd, &fl);
  while (r < 0 && errno == EINTR);
  if (out) *out = fl;
  return r;
}

// 0 when the byte is free of other descriptions' locks, 1 when one holds it, -1 on error.
int HeldByOthers(int fd, Sentinel s) {
  flock fl;
  if (LockCall(fd, F_OFD_GETLK, F_WRLCK, s, &fl) < 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

static_assert(kShareLockBase + kFileWide == kFileWideLockOffset);

}  // namespace

DWORD AcquireShareMode(int fd, const ShareModeRequest& r) {
  struct Take {
    bool need;
    Sentinel byte;
  };
  const Take takes[] = {
      {true, kOpen},          {r.read, kReaders},           {r.write, kWriters},
      {!r.shareRead, kNoRead}, {!r.shareWrite, kNoWrite}, {r.truncate, kTruncating},
  };
  for (const Take& t : takes) {
    if (t.need && LockCall(fd, F_OFD_SETLK, F_RDLCK, t.byte) < 0) return ErrorFromErrno(errno);
  }

  // Each pair: when `when` holds, nobody else may hold `byte`.
  const Take checks[] = {
      {r.read, kNoRead},        {r.write, kNoWrite},     {!r.shareRead, kReaders},
      {!r.shareWrite, kWriters}, {true, kTruncating},     {r.truncate, kOpen},
  };
  for (const Take& c : checks) {
    if (!c.need) continue;
    int held = HeldByOthers(fd, c.byte);
    if (held < 0) return ErrorFromErrno(errno);
    if (held) return ERROR_SHARING_VIOLATION;
  }
  return ERROR_SUCCESS;
}

void EndShareModeTruncation(int fd) { LockCall(fd, F_OFD_SETLK, F_UNLCK, kTruncating); }

bool LockFileWide(int fd) {
  if (LockCall(fd, F_OFD_SETLKW, F_WRLCK, kFileWide) == 0) return true;
  SetLastError(ErrorFromErrno(errno));
  return false;
}

int TryLockFileWide(int fd) {
  if (LockCall(fd, F_OFD_SETLK, F_WRLCK, kFileWide) == 0) return 1;
  if (errno == EAGAIN || errno == EACCES) return 0;
  SetLastError(ErrorFromErrno(errno));
  return -1;
}

void UnlockFileWide(int fd) { LockCall(fd, F_OFD_SETLK, F_UNLCK, kFileWide); }

}  // namespace platform
