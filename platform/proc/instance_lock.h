// One running copy of a program per user, without a window system: a lock on a file named
// as the user's own named object of the program's title ("u<uid>.<encoded title>.instance").
// The kernel drops the lock when its holder ends, also one that was killed, so a copy that
// died never blocks the next start.
//
// The user's single-instance names lie where no one else can name anything: the folder
// "vantyx" (0700, the user's own) in the user's runtime folder (UserRuntimeFolder,
// platform/fs/user_folders.h). Without a runtime folder of the user's own they lie in the
// kernel-object folder, which every member of the product group shares: there anyone can
// compute the name and take it first, so only the user's own regular file of one link,
// closed to everyone else, is locked, and another user's entry at the name lets the start
// go on unguarded rather than keep the user's program from starting.
#pragma once

#include <string>

#include "platform/fs/unique_fd.h"

namespace platform {

class InstanceLock {
 public:
  explicit InstanceLock(const std::u16string& title);
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when this process holds the title (taken now or before); false while another
  // process of the same user holds it. A lock file that cannot be opened, or is not the
  // user's own, counts as held by this process, as a failed creation of the original's
  // mutex let the start go on.
  bool Acquire();

  // The folder of the user's single-instance names (above), made when missing; empty when
  // there is none.
  static std::string Folder();
  // The lock file's path for a title.
  static std::string LockPath(const std::u16string& title);

 private:
  std::string m_name;  // the lock file's name in Folder()
  UniqueFd m_fd;
  bool m_held = false;
};

}  // namespace platform
