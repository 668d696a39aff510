// One running copy of a program per user, without a window system: a lock on a file in
// the kernel-object folder named as the user's own named object of the program's title
// ("u<uid>.<encoded title>.instance"). The kernel
// drops the lock when its holder ends, also one that was killed, so a copy that died
// never blocks the next start.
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
  // process of the same user holds it. A lock file that cannot be opened counts as held
  // by this process, as a failed creation of the original's mutex let the start go on.
  bool Acquire();

  // The lock file's path for a title.
  static std::string LockPath(const std::u16string& title);

 private:
  std::string m_name;  // the lock file's name in the kernel-object folder
  UniqueFd m_fd;
  bool m_held = false;
};

}  // namespace platform
