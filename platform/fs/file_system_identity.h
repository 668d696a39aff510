// The identity a thread's file-system calls are checked with. Linux keeps credentials per
// thread, and the kernel checks every open, mkdir, rename or directory read against the
// calling thread's fsuid, fsgid and supplementary groups. setfsuid and setfsgid change
// only the caller; so does the raw setgroups system call (the C library's setgroups,
// setuid and setgid change every thread of the process, so none of them is used).
//
//   service thread (euid 0)             any other thread
//   groups 0...  -> the user's groups    fsuid 0, fsgid 0, groups: untouched
//   fsgid  0     -> the user's gid
//   fsuid  0     -> the user's uid       (a non-zero fsuid also drops this thread's
//                                         file capabilities: DAC override, chown, fowner)
//   open / mkdir / readdir: the kernel decides exactly as for the user
//   scope ends: fsuid, fsgid, groups restored in the reverse order, each read back
//
// setfsuid and setfsgid report no failure: each returns the value before the call, so a
// second call with -1 (never a valid id) reads back the value in force, and every change
// is checked that way. A thread that cannot return to its own identity must not serve
// anyone else: the process ends. A thread started inside a scope inherits its identity
// (a new thread copies its creator's credentials); a scope starts none. A process that
// does not run as root acts as itself and the scope changes nothing.
#pragma once

#include <vector>

#include "platform/base/types.h"

namespace platform {

// A local user as the kernel checks it: uid, primary gid and supplementary groups.
struct FileSystemUser {
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;
};

// The user of `uid` from the passwd and group databases; false when the uid has no
// passwd entry.
bool LookupFileSystemUser(uint32_t uid, FileSystemUser* user);

// The uid the calling thread's file-system calls are checked with (its fsuid).
uint32_t CurrentFileSystemUid();

// Runs the calling thread's file-system calls as `user` until the scope ends. IsHeld is
// false when the change failed; the thread is then unchanged and must not act for the user.
class FileSystemIdentity {
 public:
  explicit FileSystemIdentity(const FileSystemUser& user);
  ~FileSystemIdentity();
  FileSystemIdentity(const FileSystemIdentity&) = delete;
  FileSystemIdentity& operator=(const FileSystemIdentity&) = delete;

  bool IsHeld() const { return m_held; }

 private:
  void Restore();

  bool m_held = false;
  bool m_changed = false;  // something must be restored
  uint32_t m_uid = 0;
  uint32_t m_gid = 0;
  std::vector<uint32_t> m_groups;
};

}  // namespace platform
