/*
 * Finds and makes the program's folders: the data folder, the executable's folder and a heap copy
 * of AppState's receive folder. It also makes a per-user data folder under the user data home,
 * level by level, with owner-only mode. FileExists tells whether a path resolves, following links,
 * to anything but a folder.
 */
#include "transfer_program/shell/program_folders.h"

#include <climits>
#include <new>

#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/fit_name.h"
#include "platform/fs/folder_walk.h"
#include "platform/fs/made_folder.h"
#include "platform/fs/module_path.h"
#include "platform/fs/unique_fd.h"
#include "platform/fs/user_folders.h"

namespace {

constexpr char kProgramFolder[] = "Parcelwing";
constexpr unsigned kUserFolderMode = 0700;

// Shortened before the characters are replaced, so that the digest of a long name is
// that of the name itself; empty when the digest cannot be made.
std::string UserFolderName(std::string_view userName) {
  // Dots, slashes, backslashes and control bytes become '_', so "a/b" becomes "a_b" and the name
  // stays a single level.
  std::string name = platform::FitUtf8Name(userName, NAME_MAX);
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '.' || c == '/' || c == '\\' || b < 0x20 || b == 0x7F) c = '_';
  }
  return name;
}

}  // namespace

BOOL GetDataFolder(WCHAR** path) { return GetAppDataFolder(path); }

std::u16string GetExeFolder() {
  std::string folder = platform::GetExecutableFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return platform::Utf8ToUtf16(folder);
}

HRESULT DuplicateReceiveFolder(const AppState& state, WCHAR** folder) {
  // A null out pointer is not an error: nothing is copied and S_OK is returned.
  if (!folder) return S_OK;
  WCHAR* copy = platform::WStrDup(std::u16string_view(state.ReceiveFolder()));
  if (!copy) return E_OUTOFMEMORY;
  *folder = copy;
  return S_OK;
}

HRESULT GetUserDataFolder(std::string_view userNameUtf8, std::string* folder) {
  // "." and ".." are refused before the replacement; other names become a single level through
  // UserFolderName.
  if (!folder || userNameUtf8.empty() || userNameUtf8 == "." || userNameUtf8 == "..") return E_INVALIDARG;
  const std::string name = UserFolderName(userNameUtf8);
  if (name.empty()) return E_FAIL;
  const std::string dataHome = platform::UserDataHomeFolder();
  // An empty or relative data home is refused.
  if (dataHome.empty() || dataHome[0] != '/') return E_FAIL;
  // The data home's links are the user's own and are followed; the levels below are not.
  platform::UniqueFd level = platform::MakeAndOpenFolder(dataHome);
  // Each level is made with mode 0700 and opened relative to the one above; a failure at any level
  // gives E_FAIL and leaves *folder untouched.
  if (level.Valid()) level = platform::MakeAndOpenLevel(level.Get(), kProgramFolder, kUserFolderMode);
  if (level.Valid()) level = platform::MakeAndOpenLevel(level.Get(), name, kUserFolderMode);
  if (!level.Valid()) return E_FAIL;
  *folder = dataHome + "/" + kProgramFolder + "/" + name;
  return S_OK;
}

bool FileExists(const WCHAR* path) {
  if (!path || !path[0]) return false;
  platform::FolderEntry entry;
  // False for a path that does not resolve, or that resolves to a folder.
  return platform::GetFollowedEntry(platform::Utf16ToUtf8(path), &entry) && entry.kind != platform::EntryKind::Folder;
}
