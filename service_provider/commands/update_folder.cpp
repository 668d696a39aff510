#include "service_provider/commands/update_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/fs/folders.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"

namespace {

constexpr const char* kLevels[] = {"Vantyx", "Orbeam", "AutoUpdate"};
constexpr mode_t kLevelMode = 02770;

bool IsRootsFolder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == 0 && !(st.st_mode & S_IWOTH);
}

// A level the process may use: anything it found when it is not root.
bool MayUse(const platform::HeldFolder& level) { return ::geteuid() != 0 || IsRootsFolder(level.Descriptor()); }

// Gives a level this process made the product group (or its parent's) and its mode. It
// was made private, so nobody used it before.
void FinishMadeLevel(const platform::HeldFolder& parent, const platform::HeldFolder& level) {
  long gid = platform::ProductGroupId();
  struct stat up;
  if (gid < 0 && ::fstat(parent.Descriptor(), &up) == 0) gid = long(up.st_gid);
  if (gid >= 0 && ::fchown(level.Descriptor(), uid_t(-1), gid_t(gid)) != 0) {
    // Keeps the group it was made with.
  }
  platform::SetFolderMode(level.Descriptor(), kLevelMode);  // after chown, which may clear the set-group bit
}

// The level `name` below `parent`, made when missing.
DWORD OpenLevel(const platform::HeldFolder& parent, const std::string& name, platform::HeldFolder* level) {
  bool made = false;
  if (parent.Probe(name) == platform::HeldFolder::Entry::Missing) {
    made = ::mkdirat(parent.Descriptor(), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return platform::ErrorFromErrno(errno);
  }
  if (level->OpenChild(parent, name, false) != platform::ERROR_SUCCESS) {
    return errno == ENOENT ? platform::ERROR_PATH_NOT_FOUND : platform::ERROR_ACCESS_DENIED;
  }
  if (made) FinishMadeLevel(parent, *level);
  return MayUse(*level) ? platform::ERROR_SUCCESS : platform::ERROR_ACCESS_DENIED;
}

// The common documents folder, every component opened without following a link.
DWORD OpenDocumentsFolder(platform::HeldFolder* folder) {
  const std::string documents = platform::CommonDocumentsFolder();
  if (folder->Open(documents.starts_with('/') ? "/" : ".") != platform::ERROR_SUCCESS) {
    return platform::ERROR_PATH_NOT_FOUND;
  }
  for (const std::string& name : platform::PathComponents(documents)) {
    platform::HeldFolder next;
    if (next.OpenChild(*folder, name, false) != platform::ERROR_SUCCESS) {
      return errno == ENOENT ? platform::ERROR_PATH_NOT_FOUND : platform::ERROR_ACCESS_DENIED;
    }
    *folder = std::move(next);
  }
  return MayUse(*folder) ? platform::ERROR_SUCCESS : platform::ERROR_ACCESS_DENIED;
}

}  // namespace

std::string UpdateFolderPath() {
  std::string path = platform::CommonDocumentsFolder();
  for (const char* level : kLevels) (path += '/') += level;
  return path;
}

DWORD OpenUpdateFolder(platform::HeldFolder* folder) {
  platform::HeldFolder at;
  DWORD error = OpenDocumentsFolder(&at);
  for (const char* name : kLevels) {
    if (error != platform::ERROR_SUCCESS) return error;
    platform::HeldFolder level;
    error = OpenLevel(at, name, &level);
    at = std::move(level);
  }
  if (error == platform::ERROR_SUCCESS) *folder = std::move(at);
  return error;
}

bool IsServicesOwnFile(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (::geteuid() != 0 || st.st_uid == 0);
}

std::string PathInHeldFolder(const platform::HeldFolder& folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(folder.Descriptor()) + "/" + name;
}
