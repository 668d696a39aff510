#include "platform/svc/machine_places.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/made_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"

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
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    return (rc == 0 && found) ? long(found->gr_gid) : -1L;
  }
}

long EnsureProductGroup(IProcessLauncher& launcher) {
  long gid = LookUpGroup(kProductGroup);
  if (gid >= 0 || !MachineRoot().empty() || geteuid() != 0) return gid;
  int code = -1;
  const std::string tool = kGroupAdd;
  if (!launcher.RunWithin(tool, {tool, "--system", kProductGroup}, kGroupAddTimeoutMs, &code) || code != 0) return -1;
  return LookUpGroup(kProductGroup);
}

// The folder is made owner-only and opened without following a link, so that owner and
// mode are set on the folder itself and no one else can use it before they are.
bool MakePlace(const MachinePlace& place, long gid) {
  const std::string& dir = place.path;
  MakeLevelsAbove(dir, 0755);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!folder.Valid() || fstat(folder.Get(), &st) != 0) return false;
  bool ok = true;
  if (geteuid() == 0) {
    // Without the product group a shared folder keeps the group it has.
    const gid_t group = !place.shared ? 0 : gid >= 0 ? gid_t(gid) : st.st_gid;
    if (st.st_uid != 0 || st.st_gid != group) ok = fchown(folder.Get(), 0, group) == 0;
  } else if (place.shared && gid >= 0 && st.st_gid != gid_t(gid)) {
    ok = fchown(folder.Get(), uid_t(-1), gid_t(gid)) == 0;
  }
  // After fchown, which may clear the set-group bit.
  return fchmod(folder.Get(), place.mode) == 0 && ok;
}

}  // namespace

std::vector<MachinePlace> MachinePlaces() {
  const std::string root = MachineRoot();
  return {
      {root + "/var/lib/vantyx", 0755, false},
      {CommonDocumentsFolder(), 03770, true},
      {RegistryFolder(), 03770, true},
      {ServiceManagerFolder(), 0755, false},
      {root + "/run/vantyx", 0755, false},
      {KernelObjectDirectory(), 03770, true},
  };
}

bool PrepareMachinePlaces(IProcessLauncher& launcher) {
  const long gid = EnsureProductGroup(launcher);
  bool ok = true;
  for (const MachinePlace& place : MachinePlaces()) ok = MakePlace(place, gid) && ok;
  return ok;
}

}  // namespace platform
