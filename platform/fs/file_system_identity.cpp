/*
 * Switches the calling thread's fsuid, fsgid and supplementary groups to another user for the life
 * of a FileSystemIdentity, then puts them back. The constructor saves the current values and sets
 * groups, then gid, then uid, reading each one back. On any mismatch, Restore undoes whatever was
 * applied. LookupFileSystemUser fills the FileSystemUser the constructor takes, from the passwd
 * and group databases.
 */
#include "platform/fs/file_system_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

namespace {

constexpr int kMaxGroups = 65536;

uint32_t CurrentFsUid() { return uint32_t(::setfsuid(uid_t(-1))); }
uint32_t CurrentFsGid() { return uint32_t(::setfsgid(gid_t(-1))); }

bool ThreadGroups(std::vector<uint32_t>* groups) {
  // The first call only counts. The second gets one spare slot, and if it still fails this returns
  // false.
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> list(size_t(count) + 1);
  const long got = ::syscall(SYS_getgroups, long(list.size()), list.data());
  if (got < 0) return false;
  groups->assign(list.begin(), list.begin() + got);
  return true;
}

// The raw call changes the calling thread's groups only.
bool SetThreadGroups(const std::vector<uint32_t>& groups) {
  const std::vector<gid_t> list(groups.begin(), groups.end());
  if (::syscall(SYS_setgroups, long(list.size()), list.data()) != 0) return false;
  // The kernel keeps the list sorted.
  std::vector<uint32_t> now, wanted(groups);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (!ThreadGroups(&now)) return false;
  std::sort(now.begin(), now.end());
  now.erase(std::unique(now.begin(), now.end()), now.end());
  // Compared as sets: duplicates in the request are dropped first, so asking for {5, 3, 3} passes
  // when the kernel reports {3, 5}.
  return now == wanted;
}

}  // namespace

uint32_t CurrentFileSystemUid() { return CurrentFsUid(); }

bool LookupFileSystemUser(uint32_t uid, FileSystemUser* user) {
  if (!user) return false;
  std::vector<char> buffer(16384);
  passwd pw;
  passwd* found = nullptr;
  if (getpwuid_r(uid_t(uid), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  std::vector<gid_t> groups(64);
  int count = int(groups.size());
  // When the buffer is too small, getgrouplist returns -1 and sets count to the size needed. The
  // loop grows to that size and gives up if count does not grow or exceeds kMaxGroups.
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    if (count <= int(groups.size()) || count > kMaxGroups) return false;
    groups.resize(size_t(count));
  }
  user->uid = uint32_t(found->pw_uid);
  user->gid = uint32_t(found->pw_gid);
  user->groups.assign(groups.begin(), groups.begin() + count);
  return true;
}

FileSystemIdentity::FileSystemIdentity(const FileSystemUser& user) {
  if (::geteuid() != 0) {
    m_held = true;  // acts as itself
    return;
  }
  m_uid = CurrentFsUid();
  m_gid = CurrentFsGid();
  if (!ThreadGroups(&m_groups)) return;
  // Set before the first change so that Restore undoes a partial switch. If reading the groups
  // failed just above, nothing was changed and m_held stays false.
  m_changed = true;
  if (!SetThreadGroups(user.groups)) {
    Restore();
    return;
  }
  ::setfsgid(gid_t(user.gid));
  if (CurrentFsGid() != user.gid) {
    Restore();
    return;
  }
  ::setfsuid(uid_t(user.uid));
  if (CurrentFsUid() != user.uid) {
    Restore();
    return;
  }
  m_held = true;
}

FileSystemIdentity::~FileSystemIdentity() { Restore(); }

void FileSystemIdentity::Restore() {
  if (!m_changed) return;
  m_changed = false;
  m_held = false;
  // The reverse order of the change.
  ::setfsuid(uid_t(m_uid));
  const bool uid = CurrentFsUid() == m_uid;
  ::setfsgid(gid_t(m_gid));
  const bool gid = CurrentFsGid() == m_gid;
  // A failed read-back ends the process rather than leave the thread with another user's identity.
  if (!uid || !gid || !SetThreadGroups(m_groups)) std::abort();
}

}  // namespace platform
