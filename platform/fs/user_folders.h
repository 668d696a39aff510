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

// The user's runtime folder, for names that must be the user's alone (single-instance
// locks and sockets): $XDG_RUNTIME_DIR, else <root>/run/user/<uid>, the folder a login
// session gets below a parent only root writes; with VANTYX_ROOT set only the latter, so
// tests never use the real one. A candidate is taken only when it is a folder, not a link,
// that is the user's own and that no one else may enter (mode 0700 or stricter); empty
// when neither is. Nothing is made or changed here.
std::string UserRuntimeFolder();

// What a folder is called for the user: its last path component ("" for "" or "/").
std::string FolderDisplayName(const std::string& path);

}  // namespace platform
