// Paths that come from outside: confined to the shared folders, or created inside a user
// folder without following links and without replacing anything.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform {

// Resolves `path` (realpath: links, "." and ".." followed) and accepts it when it names a
// regular file that lies inside one of `shares` (each resolved as well), comparing whole
// path components, so "/srv/share2/x" is not inside "/srv/share". On success *resolved
// receives the resolved path. ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when the path does not
// resolve; ERROR_ACCESS_DENIED when it lies outside every share or is not a regular file.
DWORD ConfineToShares(const std::string& path, const std::vector<std::string>& shares, std::string* resolved);

// True when `inner` equals `outer` or lies below it, component by component. Both are
// absolute, already resolved paths.
bool IsPathInside(const std::string& inner, const std::string& outer);

// A new file in a user's folder. The folder is opened once (O_DIRECTORY|O_NOFOLLOW) and
// everything else happens relative to it: the data goes to a temporary file made with
// O_EXCL|O_NOFOLLOW, which Commit renames to its name without replacing an existing file
// (renameat2 RENAME_NOREPLACE). A file made as root (not under a user's file-system
// identity) is handed to the folder's owner.
// A file that is never committed is removed.
class UserFolderFile {
 public:
  UserFolderFile() = default;
  ~UserFolderFile();
  UserFolderFile(UserFolderFile&& o) noexcept;
  UserFolderFile& operator=(UserFolderFile&& o) noexcept;
  UserFolderFile(const UserFolderFile&) = delete;
  UserFolderFile& operator=(const UserFolderFile&) = delete;

  // `name` must be a base name (no '/', not empty, "." or ".."): ERROR_INVALID_PARAMETER;
  // a folder that is missing or a link: ERROR_PATH_NOT_FOUND; ERROR_FILE_EXISTS when the
  // name is taken already.
  static DWORD Create(const std::string& folder, const std::string& name, UserFolderFile* out);
  // As above, with the temporary file called `tempName` (a base name) while that name is
  // free; when it is taken, a generated name as above.
  static DWORD Create(const std::string& folder, const std::string& name, const std::string& tempName,
                      UserFolderFile* out);

  int Descriptor() const { return m_fd; }
  // Gives the file its name. ERROR_FILE_EXISTS when another file took it meanwhile (the
  // data stays in the temporary file until destruction).
  DWORD Commit();
  // Gives the file the base name `name` instead of the one it was created for, by the
  // same rules as Commit (ERROR_INVALID_PARAMETER for a name that is not a base name).
  DWORD CommitAs(const std::string& name);

 private:
  void Reset();

  int m_dir = -1;
  int m_fd = -1;
  std::string m_temp;
  std::string m_name;
  bool m_committed = false;
};

}  // namespace platform
