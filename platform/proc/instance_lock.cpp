#include "platform/proc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"

namespace platform {

std::string InstanceLock::LockPath(const std::u16string& title) {
  const std::string name = KernelObjectFileName(title);
  return name.empty() ? std::string() : KernelObjectDirectory() + "/" + name + ".instance";
}

InstanceLock::InstanceLock(const std::u16string& title) : m_path(LockPath(title)) {}

InstanceLock::~InstanceLock() {
  if (m_fd >= 0) ::close(m_fd);
}

bool InstanceLock::Acquire() {
  if (m_held) return true;
  const int fd = m_path.empty() || OpenKernelObjectDirectory(true).empty()
                     ? -1
                     : ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    m_held = true;
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    m_held = true;
    return true;
  }
  m_fd = fd;
  m_held = true;
  return true;
}

}  // namespace platform
