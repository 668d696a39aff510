/*
 * Prepares the machine-wide shared folders for the product group. It first finds the group,
 * running groupadd to add it only when it is missing, MachineRoot is empty and the process runs as
 * root. It then makes each folder owned by that group with mode 02770. Every folder is attempted
 * even after one fails, and the result is false if any of them failed.
 */
#include "platform/fs/machine_places.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/roots.h"

namespace platform {
namespace {

constexpr const char* kProductGroup = "vantyx";
constexpr const char* kGroupAdd = "/usr/sbin/groupadd";
constexpr unsigned kGroupAddTimeoutMs = 30000;

// The group's id, or -1. Not cached: the install may add the group meanwhile.
long LookUpGroup(const char* name) {
  std::vector<char> buffer(16384);
  group g;
  group* found = nullptr;
  for (;;) {
    int rc = getgrnam_r(name, &g, buffer.data(), buffer.size(), &found);
    // The buffer grows fourfold on ERANGE, from 16384 to 65536, 262144 and 1048576 bytes; an
    // ERANGE at 1048576 gives -1.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return (rc == 0 && found) ? long(found->gr_gid) : -1L;
  }
}

long EnsureProductGroup(IProcessLauncher& launcher) {
  long gid = LookUpGroup(kProductGroup);
  // The group's id or -1 is returned as it stands when the group exists, when a machine root is
  // set, or when the process is not root.
  if (gid >= 0 || !MachineRoot().empty() || geteuid() != 0) return gid;
  int code = -1;
  const std::string tool = kGroupAdd;
  // A false from RunWithin or a nonzero exit code gives -1; otherwise the group is looked up
  // again.
  if (!launcher.RunWithin(tool, {tool, "--system", kProductGroup}, kGroupAddTimeoutMs, &code) || code != 0) return -1;
  return LookUpGroup(kProductGroup);
}

bool MakeSharedFolder(const std::string& dir, long gid) {
  // Parents are made with 0755 less the umask and their failures are ignored; the lstat below
  // decides whether the folder is usable.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    mkdir(dir.substr(0, slash).c_str(), 0755);
  }
  if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a link, so a link at the name counts as no folder.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  bool ok = true;
  // A gid of -1 skips the chown, but the chmod still runs, and a failed chown still fails the
  // result.
  if (gid >= 0 && st.st_gid != gid_t(gid)) ok = chown(dir.c_str(), uid_t(-1), gid_t(gid)) == 0;
  // After chown, which may clear the set-group bit.
  return chmod(dir.c_str(), 02770) == 0 && ok;
}

}  // namespace

bool PrepareMachinePlaces(IProcessLauncher& launcher) {
  const long gid = EnsureProductGroup(launcher);
  const std::string root = MachineRoot();
  bool ok = true;
  for (const std::string& dir : {root + "/var/lib/vantyx", CommonDocumentsFolder(), RegistryFolder(),
                                 ServiceManagerFolder(), root + "/run/vantyx", KernelObjectDirectory()}) {
    ok = MakeSharedFolder(dir, gid) && ok;
  }
  return ok;
}

}  // namespace platform
