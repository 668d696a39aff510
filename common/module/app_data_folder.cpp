#include "common/module/app_data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "common/module/module_paths.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/folders.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"

namespace {

const char kProductFolder[] = "Vantyx";
const char kProgramFolder[] = "Orbeam";
const WCHAR kProductFolderW[] = u"Vantyx";
const WCHAR kProgramFolderW[] = u"Orbeam";
constexpr mode_t kFolderMode = 02770;  // group-only; new entries keep the group

// Opens the level `name` below `parent`, creating it first when nothing is there.
// Another process creating it at the same moment is fine.
platform::UniqueFd OpenLevel(int parent, const char* name) {
  bool created = ::mkdirat(parent, name, kFolderMode & 0777) == 0;
  if (!created && errno != EEXIST) {
    platform::SetLastErrorFromErrno();
    return platform::UniqueFd();
  }
  platform::UniqueFd level(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!level.Valid()) {
    platform::SetLastErrorFromErrno();
    return platform::UniqueFd();
  }
  struct stat st, up;
  if (::fstat(level.Get(), &st) != 0 || ::fstat(parent, &up) != 0) return platform::UniqueFd();
  if (created) {
    platform::SetFolderMode(level.Get(), kFolderMode);
    return level;
  }
  const bool ours = st.st_uid == ::geteuid() || st.st_uid == 0;
  if ((st.st_mode & S_IWOTH) || (!ours && st.st_gid != up.st_gid)) {
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    return platform::UniqueFd();
  }
  return level;
}

}  // namespace

BOOL GetAppDataFolder(WCHAR** path) {
  if (!path) return 0;
  const std::string documents = platform::CommonDocumentsFolder();
  platform::UniqueFd folder(::open(documents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    platform::SetLastErrorFromErrno();
    return 0;
  }
  folder = OpenLevel(folder.Get(), kProductFolder);
  if (!folder.Valid()) return 0;
  folder = OpenLevel(folder.Get(), kProgramFolder);
  if (!folder.Valid()) return 0;

  std::u16string base;
  try {
    base = platform::Utf8ToUtf16(documents);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const size_t capacity = base.size() + 1 + platform::WStrLen(kProductFolderW) + 1 + platform::WStrLen(kProgramFolderW) + 1;
  WCHAR* result = new (std::nothrow) WCHAR[capacity];
  if (!result) return 0;
  platform::WStrCopy(result, capacity, base.c_str());
  if (!AppendPathComponent(result, capacity, kProductFolderW) || !AppendPathComponent(result, capacity, kProgramFolderW)) {
    delete[] result;
    return 0;
  }
  *path = result;
  return 1;
}
