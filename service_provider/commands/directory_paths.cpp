#include "service_provider/commands/directory_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text/text_compare.h"
#include "platform/base/convert.h"
#include "platform/fs/confine.h"

namespace directory_paths {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ResolveFolder(const std::u16string& path) {
  if (path.empty() || path[0] != u'/' || path.find(u'\0') != std::u16string::npos) return {};
  const std::string real = RealPath(platform::Utf16ToUtf8(path));
  return IsFolder(real) ? real : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return path.size() > 1 ? "/" : "";
  return path.substr(0, slash);
}

bool IsInsideAny(const std::string& path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return platform::IsPathInside(path, root); });
}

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
    const std::string real = RealPath(mountPoint);
    if (!IsFolder(real) || std::find(drives.begin(), drives.end(), real) != drives.end()) continue;
    drives.push_back(real);
  }
  std::sort(drives.begin(), drives.end(), [](const std::string& a, const std::string& b) {
    return CompareStringNoCase(platform::Utf8ToUtf16(a).c_str(), platform::Utf8ToUtf16(b).c_str()) < 0;
  });
  return drives;
}

}  // namespace directory_paths
