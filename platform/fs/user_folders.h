// The current user's folders: home, desktop and documents. The desktop and documents
// folders come from the XDG user-dirs file (user-dirs.dirs of the user's configuration
// folder), else "Desktop" and "Documents" in the home folder. With VANTYX_ROOT set, the
// home folder is <root>/home/<user name> and the configuration folder is the home's
// ".config", so tests never read the real ones.
#pragma once

#include <string>

namespace platform {

// Each is an absolute path without a trailing '/', empty when the home folder is unknown.
std::string UserHomeFolder();
std::string UserDesktopFolder();
std::string UserDocumentsFolder();

// What a folder is called for the user: its last path component ("" for "" or "/").
std::string FolderDisplayName(const std::string& path);

}  // namespace platform
