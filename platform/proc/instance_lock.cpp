#include "platform/proc/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fs/file_system_identity.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/user_folders.h"
#include "platform/kobj/object_directory.h"

namespace platform {

namespace {

constexpr char kOwnFolder[] = "vantyx";

std::string LockName(const std::u16string& title) {
  const std::string name = KernelObjectFileName(title);
  return name.empty() ? std::string() : name + ".instance";
}

// The folder of the names, held, with its path; an invalid descriptor when there is none.
struct NamesFolder {
  UniqueFd fd;
  std::string path;
};

NamesFolder OpenNamesFolder() {
  NamesFolder names;
  if (const std::string runtime = UserRuntimeFolder(); !runtime.empty()) {
    HeldFolder parent, own;
    if (parent.Open(runtime) == ERROR_SUCCESS && HoldOwnFolder(parent, kOwnFolder, &own) == ERROR_SUCCESS) {
      names.fd.Reset(fcntl(own.Descriptor(), F_DUPFD_CLOEXEC, 0));
      names.path = runtime + "/" + kOwnFolder;
    }
    return names;
  }
  if (const int shared = OpenKernelObjectDirectory(true); shared >= 0) {  // kept open by its opener
    names.fd.Reset(fcntl(shared, F_DUPFD_CLOEXEC, 0));
    names.path = KernelObjectDirectory();
  }
  return names;
}

// The lock file `name` in `folder`: the caller's own regular file of one link that no one
// else may open, made 0600 when missing. The caller's own file that fails this (a second
// link, a looser mode, no regular file) is removed and made anew, so that no one else who
// could open it holds its lock; another user's entry (a file, a link, a folder) is refused.
UniqueFd OpenOwnLockFile(int folder, const std::string& name) {
  const uid_t self = CurrentFileSystemUid();
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0 || st.st_uid != self) return UniqueFd();
    if (IsOwnClosedFile(st, self)) return fd;
    if (!NameIsFile(folder, name, st) || unlinkat(folder, name.c_str(), 0) != 0) return UniqueFd();
  }
  return UniqueFd();
}

}  // namespace

std::string InstanceLock::Folder() { return OpenNamesFolder().path; }

std::string InstanceLock::LockPath(const std::u16string& title) {
  const std::string name = LockName(title);
  const std::string folder = name.empty() ? std::string() : Folder();
  return folder.empty() ? std::string() : folder + "/" + name;
}

InstanceLock::InstanceLock(const std::u16string& title) : m_name(LockName(title)) {}

bool InstanceLock::Acquire() {
  if (m_held) return true;
  const NamesFolder names = m_name.empty() ? NamesFolder() : OpenNamesFolder();
  UniqueFd fd = names.fd ? OpenOwnLockFile(names.fd.Get(), m_name) : UniqueFd();
  if (!fd) {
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
