/*
 * Lets a root test act as the unprivileged member: it looks up names and owners, builds the
 * member's identity, and runs a callback on a thread that holds that identity. It can also turn a
 * helper process into a given user. MembersReachTheBuild combines AsGroupMember with an open of
 * the storage library to find out whether the member can read it.
 */
#include "tests/support/group_member.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/fs/trusted_file.h"
#include "platform/kobj/object_directory.h"
#include "tests/support/child_process.h"

namespace testing_support {

std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::string();
}

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

bool CanActAsGroupMember() { return ::geteuid() == 0; }

platform::FileSystemUser GroupMember() {
  const long product = platform::ProductGroupId();
  platform::FileSystemUser member;
  member.uid = kGroupMemberUid;
  member.gid = kGroupMemberUid;
  // A negative ProductGroupId means the machine has no product group, and then the process's
  // effective group stands in, e.g. 0 when the test runs as root.
  member.groups = {uint32_t(product >= 0 ? gid_t(product) : ::getegid())};
  return member;
}

bool AsGroupMember(const std::function<void()>& attack) {
  bool ran = false;
  std::thread member([&] {
    const platform::FileSystemIdentity identity(GroupMember());
    // When the identity is not held, `attack` is skipped and `ran` stays false.
    if (!identity.IsHeld()) return;
    attack();
    ran = true;
  });
  member.join();
  return ran;
}

bool BecomeUserOfArguments(int argc, char** argv) {
  if (argc != 3) return false;
  const uid_t uid = uid_t(std::strtoul(argv[1], nullptr, 10));
  const gid_t gid = gid_t(std::strtoul(argv[2], nullptr, 10));
  // The groups and gid are set first, because once setresuid drops root the process can no longer
  // change them.
  return ::setgroups(1, &gid) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

bool MembersReachTheBuild() {
  const std::string library = ExecutableFolder() + "libVantyxStorage.so";
  bool readable = false;
  return AsGroupMember([&] {
           const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
           readable = fd >= 0;
           // Both conditions are needed: the thread ran and the open succeeded; `readable` is read
           // only after the join.
           if (fd >= 0) ::close(fd);
         }) && readable;
}

}  // namespace testing_support
