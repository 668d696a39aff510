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
const WCHAR kProductFolderW[] = u"Vantyx";
const WCHAR kProgramFolderW[] = u"Orbeam";
constexpr mode_t kFolderMode = 02770;  // group-only; new entries keep the group

// Opens the level `name` below `parent`, creating it first when nothing is there.
// Another process creating it at the same moment is fine. As root, a level someone else
// made is taken over (root's, the parent's group, group-only), so that no member of the
// group owns a folder the service writes in.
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
  if (::geteuid() == 0 && st.st_uid != 0) {
    if (::fchown(level.Get(), 0, up.st_gid) != 0 || !platform::SetFolderMode(level.Get(), kFolderMode)) {
      platform::SetLastErrorFromErrno();
      return platform::UniqueFd();
    }
    return level;
  }
  const bool ours = st.st_uid == ::geteuid() || st.st_uid == 0;
  if ((st.st_mode & S_IWOTH) || (!ours && st.st_gid != up.st_gid)) {
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    return platform::UniqueFd();
  }
  return level;
}

// The common documents folder. As root it must be what the install made: root's and not
// writable by others.
platform::UniqueFd OpenDocuments(const std::string& documents) {
  platform::UniqueFd folder(::open(documents.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) {
    platform::SetLastErrorFromErrno();
    return folder;
  }
  struct stat st;
  if (::geteuid() == 0 && (::fstat(folder.Get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & S_IWOTH))) {
    platform::SetLastError(platform::ERROR_ACCESS_DENIED);
    return platform::UniqueFd();
  }
  return folder;
}

platform::UniqueFd OpenProductFolder(const std::string& documents) {
  platform::UniqueFd folder = OpenDocuments(documents);
  if (!folder.Valid()) return folder;
  return OpenLevel(folder.Get(), kProductFolder);
}

platform::UniqueFd OpenAppDataFolder(const std::string& documents) {
  platform::UniqueFd folder = OpenProductFolder(documents);
  if (!folder.Valid()) return folder;
  return OpenLevel(folder.Get(), kAppProgramFolder);
}

}  // namespace

BOOL GetAppDataFolder(WCHAR** path) {
  if (!path) return 0;
  const std::string documents = platform::CommonDocumentsFolder();
  if (!OpenAppDataFolder(documents).Valid()) return 0;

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

bool CHeldAppDataFolder::Hold() {
  if (m_folder.Valid()) return true;
  return Take(OpenAppDataFolder(platform::CommonDocumentsFolder()));
}

bool CHeldAppDataFolder::HoldProductFolder() {
  if (m_folder.Valid()) return true;
  return Take(OpenProductFolder(platform::CommonDocumentsFolder()));
}

bool CHeldAppDataFolder::HoldChild(const CHeldAppDataFolder& parent, const char* name) {
  if (m_folder.Valid()) return true;
  return parent.m_folder.Valid() && Take(OpenLevel(parent.m_folder.Get(), name));
}

bool CHeldAppDataFolder::Take(platform::UniqueFd folder) {
  if (!folder.Valid()) return false;
  try {
    m_path = "/proc/self/fd/" + std::to_string(folder.Get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_folder = std::move(folder);
  return true;
}
