/*
 * Works out the current user's folders from the environment, the password database and the XDG
 * user-dirs file, trimming each trailing '/'. When MachineRoot is set, environment overrides are
 * skipped and everything derives from <root>/home/<user name>. Desktop and documents go through
 * SpecialFolder, which needs the home folder first. A runtime folder is returned only after
 * IsOwnPrivateFolder accepts it.
 */
#include "platform/fs/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/fs/file_system_identity.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"

namespace platform {

namespace {

// Falls back to the effective uid written as digits when the password database gives no name, so a
// home path can still be formed under a root.
std::string UserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) {
    return std::to_string(geteuid());
  }
  return found->pw_name;
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ConfigFolder(const std::string& home) {
  if (MachineRoot().empty()) {
    const char* config = getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an unset, empty or relative one falls back to the
    // home's .config.
    if (config && config[0] == '/') return Trimmed(config);
  }
  return home + "/.config";
}

// The value of `key` in user-dirs.dirs: KEY="$HOME/sub" or KEY="/absolute". Empty when
// the file or the line is missing or the value has another form.
std::string UserDir(const std::string& home, const std::string& key) {
  std::ifstream file(ConfigFolder(home) + "/user-dirs.dirs");
  std::string line;
  std::string found;
  // Every line is read, and each valid match overwrites found, so the last valid line for the key
  // wins.
  while (std::getline(file, line)) {
    size_t at = line.find_first_not_of(" \t");
    // Blank lines, comments and other keys are skipped; the key must be followed directly by '='.
    if (at == std::string::npos || line[at] == '#' || line.compare(at, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(at + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    // Only a double-quoted value counts, judged after trailing blanks and '\r' are stripped.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // A value with an inner quote or a backslash is skipped, not unescaped.
    if (value.find('"') != std::string::npos || value.find('\\') != std::string::npos) continue;
    // $HOME must stand alone or be followed by '/': with home /home/u, "$HOME/Docs" gives
    // /home/u/Docs and "$HOME" gives /home/u, while "$HOMEX" is skipped.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      found = Trimmed(home + value.substr(5));
    } else if (!value.empty() && value[0] == '/') {
      found = Trimmed(value);
    }
  }
  return found;
}

std::string SpecialFolder(const char* key, const char* fallback) {
  const std::string home = UserHomeFolder();
  if (home.empty()) return {};
  std::string dir = UserDir(home, key);
  // Without a usable entry, the fallback lies in the home: home /home/u with "Desktop" gives
  // /home/u/Desktop.
  return dir.empty() ? home + "/" + fallback : dir;
}

// True for a folder at `path`, not a link, that is the caller's own and closed to everyone
// else: what another user could make or enter there could take the user's names first.
bool IsOwnPrivateFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // O_NOFOLLOW together with O_DIRECTORY makes a link at the last component fail to open, so a
  // link is refused.
  const UniqueFd folder(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  return folder && fstat(folder.Get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == CurrentFileSystemUid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserHomeFolder() {
  // Under a root, HOME and the password database's home are ignored; the home is UsersFolder plus
  // the user name.
  if (!MachineRoot().empty()) return UsersFolder() + "/" + UserName();
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return Trimmed(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // Empty when neither HOME nor the password entry gives a home, which also empties the desktop,
  // documents and data folders.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return Trimmed(found->pw_dir);
}

std::string UserDesktopFolder() { return SpecialFolder("XDG_DESKTOP_DIR", "Desktop"); }
std::string UserDocumentsFolder() { return SpecialFolder("XDG_DOCUMENTS_DIR", "Documents"); }

std::string UserDataHomeFolder() {
  if (MachineRoot().empty()) {
    const char* data = getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return Trimmed(data);
  }
  const std::string home = UserHomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string UserRuntimeFolder() {
  if (MachineRoot().empty()) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // The trimmed value is both checked and returned, so "/run/user/1000/" comes back as
    // "/run/user/1000".
    if (runtime && IsOwnPrivateFolder(Trimmed(runtime))) return Trimmed(runtime);
  }
  // The fallback is checked the same way, also when XDG_RUNTIME_DIR was set but failed its check.
  const std::string session = MachineRoot() + "/run/user/" + std::to_string(CurrentFileSystemUid());
  return IsOwnPrivateFolder(session) ? session : std::string();
}

std::string FolderDisplayName(const std::string& path) {
  const std::string trimmed = Trimmed(path);
  if (trimmed.empty() || trimmed == "/") return {};
  // Takes what follows the last '/': "/home/u/Docs/" gives "Docs". A name with no '/' is returned
  // whole, since npos plus 1 wraps to 0.
  return trimmed.substr(trimmed.rfind('/') + 1);
}

}  // namespace platform
