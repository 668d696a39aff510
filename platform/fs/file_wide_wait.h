// A wait for a file's file-wide lock (share_mode.h) that ends, and who holds the lock.
//
// Every member of the product group may open the shared database and take its file-wide
// lock; a process that must not be held by a member (root's service) waits for it with a
// bound and a stop, and names the holder when it gives up. The kernel does not report the
// owner of an open-file-description lock (F_OFD_GETLK answers pid -1), but every open
// file listed under /proc/<pid>/fdinfo shows the locks its description holds: the holder
// is the process with a description of the same file that holds the lock's byte for
// writing, its uid the real uid of /proc/<pid>/status. Where /proc hides a process (not
// ours to trace), the holder stays unknown.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/base/types.h"

namespace platform {

constexpr DWORD ERROR_CANCELLED = 1223;

struct FileWideLockHolder {
  std::string file;  // the path of the locked file, as /proc/self/fd tells it
  long pid = -1;     // -1 where the system does not tell
  long uid = -1;
};

// Takes the file-wide lock of fd's description, waiting at most `bound` and not after
// `stopAsked` says so (asked about every 20 ms). False with ERROR_TIMEOUT when the bound
// passed, ERROR_CANCELLED for a stop, or the error of a failed lock call.
bool LockFileWideWithin(int fd, std::chrono::milliseconds bound, const std::function<bool()>& stopAsked);

// The file open as fd as "device:inode" text, empty when it cannot be read.
std::string FileKeyOf(int fd);

// Who holds the file-wide lock of the file open as fd, as far as the system tells.
FileWideLockHolder FindFileWideLockHolder(int fd);
// Who holds byte `offset` of the file open as fd for writing (an open-file-description
// lock), found the same way.
FileWideLockHolder FindByteLockHolder(int fd, off_t offset);

// Whether this process is root's service (run as root by the service manager, which
// names the service in VANTYX_SERVICE_NAME) or one of root's commands (install, uninstall,
// commit: BoundThisRootCommandsWaits): its waits on what a member can hold must end.
// Processes of ordinary users wait as long as it takes.
bool RootWaitsAreBounded();
// Marks this process, when it runs as root, as a command whose waits end
// (kRootCommandVariable, so that the storage library loaded into it sees it too).
void BoundThisRootCommandsWaits();
inline constexpr char kRootCommandVariable[] = "VANTYX_ROOT_COMMAND";

}  // namespace platform
