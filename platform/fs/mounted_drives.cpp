#include "platform/fs/mounted_drives.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/fs/folder_walk.h"

namespace platform {

namespace {

bool IsFolder(const std::string& path) {
  FolderEntry entry;
  return GetFollowedEntry(path, &entry) && entry.kind == EntryKind::Folder;
}

}  // namespace

std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> MountedDrives(const std::string& mountTable) {
  std::vector<std::string> drives;
  std::ifstream table(mountTable);
  std::string line;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options [optional...] - type source options
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field, type, source;
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> type >> source)) continue;
    // A folder bound onto another place (a confined service sees /usr, /etc and its own
    // /tmp that way) is a part of a drive, not one.
    if (UnescapeMountField(root) != "/") continue;
    mountPoint = UnescapeMountField(mountPoint);
    const bool blockDevice = source.rfind("/dev/", 0) == 0 && source.rfind("/dev/loop", 0) != 0;
    if (mountPoint != "/" && !blockDevice) continue;
    const std::string real = ResolvePath(mountPoint);
    if (!IsFolder(real) || std::find(drives.begin(), drives.end(), real) != drives.end()) continue;
    drives.push_back(real);
  }
  return drives;
}

}  // namespace platform
