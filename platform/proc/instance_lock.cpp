#include "platform/proc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"

namespace platform {

namespace {

std::string LockName(const std::u16string& title) {
  const std::string name = KernelObjectFileName(title);
  return name.empty() ? std::string() : name + ".instance";
}

}  // namespace

std::string InstanceLock::LockPath(const std::u16string& title) {
  const std::string name = LockName(title);
  return name.empty() ? std::string() : KernelObjectDirectory() + "/" + name;
}

InstanceLock::InstanceLock(const std::u16string& title) : m_name(LockName(title)) {}

bool InstanceLock::Acquire() {
  if (m_held) return true;
  const int dir = m_name.empty() ? -1 : OpenKernelObjectDirectory(true);
  UniqueFd fd(dir < 0 ? -1 : ::openat(dir, m_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
