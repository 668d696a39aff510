// One-byte open-file-description locks, the one way every part of the platform takes,
// tests and waits for a lock on a byte: the share modes' sentinel bytes and the file-wide
// lock (share_mode.h), a named object's guard, holder and owner bytes (kernel_object.cpp).
//
// Such a lock goes with its description: the kernel drops it when the last descriptor
// and the last mapping of the description go, also when its process dies.
//
// A byte may lie in a file every member of the product group can open, so a member can
// hold it as long as it likes. A wait that must not be held by a member (root's service
// and commands: platform/sync/root_wait.h) is bounded end to end: it gives up after its
// bound, or once its stop is asked for (platform/sync/bounded_wait.h), and the look-up of who holds the byte, which only names
// the holder in a line, is best effort: it runs within kHolderLookUpBudget, is cut short
// by a stop, and is made outside any lock other work waits for (on a ByteLockSite taken
// before letting go of it).
//
// The kernel does not report the owner of an open-file-description lock (F_OFD_GETLK
// answers pid -1), but every open file listed under /proc/<pid>/fdinfo shows the locks its
// description holds: the holder is a process with a descriptor of the same file whose
// description holds the byte for writing, its uid the real uid of /proc/<pid>/status. A
// process /proc hides (not ours to trace), or one that holds the byte only through a
// mapping, is not found.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/base/types.h"

namespace platform {

// Takes (type F_WRLCK or F_RDLCK) or lets go of (F_UNLCK) byte `at` of fd's description,
// without waiting: false with errno set, EAGAIN or EACCES while another description holds
// it in a way that conflicts.
bool LockByte(int fd, short type, off_t at);
// The same, waiting in the kernel's queue for as long as it takes.
bool LockByteWaiting(int fd, short type, off_t at);
// 1 when another description holds byte `at` (either way), 0 when none does, -1 on error
// (errno set).
int ByteHeldByOthers(int fd, off_t at);
// The same for any byte of [at, at + length) (length 0: every byte from `at` on).
int RangeHeldByOthers(int fd, off_t at, off_t length);

// Takes byte `at` of fd's description exclusively, waiting at most `bound` and not after
// `stopAsked` says so (asked about every 20 ms; none: no stop). False with the last error
// ERROR_TIMEOUT when the bound passed, ERROR_CANCELLED for a stop, or the failed lock
// call's error.
bool LockByteWithin(int fd, off_t at, std::chrono::milliseconds bound, const std::function<bool()>& stopAsked);

// What a holder look-up needs of a locked byte, taken from a descriptor while the caller
// has it (the look-up itself may then run after the caller let its locks go).
struct ByteLockSite {
  std::string file;  // the path of the locked file, as /proc/self/fd tells it
  dev_t device = 0;
  ino_t inode = 0;
  off_t offset = -1;    // -1: no site (the descriptor could not be looked at)
  bool shared = false;  // held shared (a read lock), not exclusively
  bool Valid() const { return offset >= 0; }
};
ByteLockSite ByteLockSiteOf(int fd, off_t at);

struct ByteLockHolder {
  std::string file;  // as in ByteLockSite
  long pid = -1;     // -1 where the system does not tell, or the look-up ran out
  long uid = -1;
  bool Named() const { return pid >= 0; }
};

// How long a look-up may take before it gives up without a name.
inline constexpr std::chrono::milliseconds kHolderLookUpBudget{500};

// Who holds the byte (for writing; a shared site: for reading), as far as the system tells
// within `budget` and before `stopAsked` says so; one of several holders.
ByteLockHolder FindByteLockHolder(const ByteLockSite& site, const std::function<bool()>& stopAsked = {},
                                  std::chrono::milliseconds budget = kHolderLookUpBudget);

}  // namespace platform
