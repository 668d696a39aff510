#include "platform/proc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"

namespace platform {

std::string InstanceLock::LockPath(const std::u16string& title) {
  const std::string name = KernelObjectFileName(title);
  return name.empty() ? std::string() : KernelObjectDirectory() + "/" + name + ".instance";
}

InstanceLock::InstanceLock(const std::u16string& title) : m_path(LockPath(title)) {}

bool InstanceLock::Acquire() {
  if (m_held) return true;
  UniqueFd fd(m_path.empty() || OpenKernelObjectDirectory(true).empty()
                  ? -1
                  : ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    m_held = true;
    return true;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    m_held = true;
    return true;
  }
  m_fd = std::move(fd);
  m_held = true;
  return true;
}

}  // namespace platform
