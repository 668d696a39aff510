// The current user's folders: home, desktop, documents and data. The desktop and documents
// folders come from the XDG user-dirs file (user-dirs.dirs of the user's configuration
// folder), else "Desktop" and "Documents" in the home folder; the data folder is
// XDG_DATA_HOME, else the home's ".local/share". With VANTYX_ROOT set, the home folder is
// <root>/home/<user name> and the configuration and data folders are the home's ".config"
// and ".local/share", so tests never read the real ones.
#pragma once

#include <string>

namespace platform {

// Each is an absolute path without a trailing '/', empty when the home folder is unknown.
std::string UserHomeFolder();
std::string UserDesktopFolder();
std::string UserDocumentsFolder();
// Not created here.
std::string UserDataHomeFolder();

// What a folder is called for the user: its last path component ("" for "" or "/").
std::string FolderDisplayName(const std::string& path);

}  // namespace platform
