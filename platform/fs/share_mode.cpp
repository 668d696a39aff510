/*
 * Expresses a file's share mode as read locks on fixed sentinel bytes. An opener takes the bytes
 * for its own access and refusals, then tests the opposing bytes for locks held by any other
 * description.
 */
#include "platform/fs/share_mode.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"

namespace platform {

namespace {

enum Sentinel : int64_t { kOpen = 0, kReaders = 1, kWriters = 2, kNoRead = 3, kNoWrite = 4, kTruncating = 5, kFileWide = 6 };

// A sentinel's byte is kShareLockBase plus its number, so kNoRead is kShareLockBase+3.
off_t At(Sentinel s) { return off_t(kShareLockBase + s); }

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
    // Every lock taken here is F_RDLCK, so openers never block one another; conflicts are found
    // only by the checks below. On a failure, the bytes taken earlier stay held until fd is
    // closed.
    if (t.need && !LockByte(fd, F_RDLCK, At(t.byte))) return ErrorFromErrno(errno);
  }

  // Each pair: when `when` holds, nobody else may hold `byte`.
  const Take checks[] = {
      {r.read, kNoRead},        {r.write, kNoWrite},     {!r.shareRead, kReaders},
      {!r.shareWrite, kWriters}, {true, kTruncating},     {r.truncate, kOpen},
  };
  for (const Take& c : checks) {
    if (!c.need) continue;
    int held = ByteHeldByOthers(fd, At(c.byte));
    if (held < 0) return ErrorFromErrno(errno);
    // For read true, shareRead true and shareWrite false, the bytes tested are kNoRead, kWriters
    // and kTruncating; a writer in any other description gives a sharing violation.
    if (held) return ERROR_SHARING_VIOLATION;
  }
  return ERROR_SUCCESS;
}

void EndShareModeTruncation(int fd) { LockByte(fd, F_UNLCK, At(kTruncating)); }

bool LockFileWide(int fd) {
  // F_WRLCK conflicts with any lock that another description holds on the byte, so this waits
  // until no one else holds it.
  if (LockByteWaiting(fd, F_WRLCK, At(kFileWide))) return true;
  SetLastError(ErrorFromErrno(errno));
  return false;
}

void UnlockFileWide(int fd) { LockByte(fd, F_UNLCK, At(kFileWide)); }

}  // namespace platform
