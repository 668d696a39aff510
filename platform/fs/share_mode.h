// Share modes of the original platform's files, held across processes.
//
// Every opener of a file holds shared open-file-description locks on sentinel bytes far
// past any real end of the file. The kernel drops them when the description is closed,
// also when its process dies, so a killed holder never leaves a file blocked.
//
//   offset            held by
//   kShareLockBase+0  every opener
//   kShareLockBase+1  openers with read access
//   kShareLockBase+2  openers with write access
//   kShareLockBase+3  openers that do not share reading
//   kShareLockBase+4  openers that do not share writing
//   kShareLockBase+5  an opener that is emptying the file ("create anew"), while it does
//   kShareLockBase+6  exclusively, a user of the file that changes structure shared by all
//                     its writers (see LockFileWide)
//
// A new opener first takes its own locks and then looks (F_OFD_GETLK) for locks of other
// descriptions that conflict with it: its access against their refusals, its refusals
// against their access, any opener while it wants to empty the file, and anyone emptying
// the file. Taking before looking means that of two conflicting openers racing, at least
// one sees the other: both may be refused, never both admitted.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace platform {

inline constexpr int64_t kShareLockBase = INT64_C(0x7FFFFFFFFFFF0000);
inline constexpr int64_t kFileWideLockOffset = kShareLockBase + 6;

struct ShareModeRequest {
  bool read = false;         // the opener reads
  bool write = false;        // the opener writes
  bool shareRead = false;    // others may read
  bool shareWrite = false;   // others may write
  bool truncate = false;     // the opener empties the file, so nobody else may hold it
};

// Takes the locks of an opener on fd (which must be open for reading) and checks them
// against every other description of the file. Returns ERROR_SUCCESS, or
// ERROR_SHARING_VIOLATION on a conflict, or the mapped errno of a failed lock call; on
// failure the caller closes fd, which drops what was taken.
DWORD AcquireShareMode(int fd, const ShareModeRequest& request);

// Drops the "emptying the file" lock once the file has been truncated.
void EndShareModeTruncation(int fd);

// Waits for the file-wide lock of fd's description (fd open for writing). It excludes
// every other description of the file, also other ones of this process, and goes with
// the description or its process. False with the last error set. A wait that must end
// takes byte kFileWideLockOffset with LockByteWithin (byte_lock.h).
bool LockFileWide(int fd);
void UnlockFileWide(int fd);

}  // namespace platform
