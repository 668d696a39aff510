/*
 * Thin steps over the platform layer for the phone folder listing: a phone's path is accepted only
 * as an absolute path that resolves to a real folder. Joining and trimming work on plain strings,
 * and the mount table's drives come back in case-insensitive order.
 */
#include "service_provider/commands/directory_paths.h"

#include <algorithm>

#include "common/text/text_compare.h"
#include "platform/base/convert.h"
#include "platform/fs/confine.h"
#include "platform/fs/folder_walk.h"
#include "platform/fs/mounted_drives.h"

namespace directory_paths {

std::string RealPath(const std::string& path) { return platform::ResolvePath(path); }

bool IsFolder(const std::string& path) {
  platform::FolderEntry entry;
  return platform::GetFollowedEntry(path, &entry) && entry.kind == platform::EntryKind::Folder;
}

std::string ResolveFolder(const std::u16string& path) {
  // A relative path, or one holding a NUL, gives the empty string, the same result as a path that
  // does not resolve to a folder.
  if (path.empty() || path[0] != u'/' || path.find(u'\0') != std::u16string::npos) return {};
  const std::string real = RealPath(platform::Utf16ToUtf8(path));
  return IsFolder(real) ? real : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // Example: folder "/" and name "a" give "/a", not "//a"; folder "/x" gives "/x/a".
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Keeps at least one character, so "/" stays "/" and "/a//" becomes "/a".
std::string StripTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsInsideAny(const std::string& path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return platform::IsPathInside(path, root); });
}

std::vector<std::string> MountedDrives(const std::string& mountTable) {
  std::vector<std::string> drives = platform::MountedDrives(mountTable);
  std::sort(drives.begin(), drives.end(), [](const std::string& a, const std::string& b) {
    return CompareStringNoCase(platform::Utf8ToUtf16(a).c_str(), platform::Utf8ToUtf16(b).c_str()) < 0;
  });
  return drives;
}

}  // namespace directory_paths
