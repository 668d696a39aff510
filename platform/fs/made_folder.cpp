/*
 * Makes folders and opens them by descriptor, setting the last error from errno whenever the final
 * make or open fails.
 */
#include "platform/fs/made_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/last_error.h"

namespace platform {

bool MakeLevelsAbove(const std::string& path, unsigned mode) {
  // Starting at index 1 skips the leading slash: for "/a/b/c" it makes "/a" and then "/a/b", never
  // "/a/b/c" itself.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (::mkdir(path.substr(0, slash).c_str(), mode_t(mode)) != 0 && errno != EEXIST) return false;
  }
  return true;
}

UniqueFd MakeAndOpenFolder(const std::string& path) {
  // The open at the end says whether a folder is there.
  MakeLevelsAbove(path, 0777);
  ::mkdir(path.c_str(), 0777);
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) SetLastErrorFromErrno();
  return folder;
}

UniqueFd MakeAndOpenLevel(int parent, const std::string& name, unsigned mode) {
  // EEXIST passes even when a non-folder lies at the name; the O_DIRECTORY|O_NOFOLLOW open then
  // rejects it.
  if (::mkdirat(parent, name.c_str(), mode_t(mode)) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno();
    return UniqueFd();
  }
  UniqueFd level(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!level.Valid()) SetLastErrorFromErrno();
  return level;
}

}  // namespace platform
