// Paths as the folder listing for phones handles them: resolved real paths, their parents
// and joins, whether one lies inside the shared folders, and the drives of the mount table.
#pragma once

#include <string>
#include <vector>

namespace directory_paths {

std::string RealPath(const std::string& path);
bool IsFolder(const std::string& path);
// A path from the settings or a phone: absolute, without NUL, resolved to a folder; empty otherwise.
std::string ResolveFolder(const std::u16string& path);
std::string JoinPath(const std::string& folder, const std::string& name);
std::string StripTrailingSlash(std::string path);
bool IsInsideAny(const std::string& path, const std::vector<std::string>& roots);
// The drives of this system by the mount table (platform::MountedDrives), sorted by
// CompareStringNoCase.
std::vector<std::string> MountedDrives(const std::string& mountTable);

}  // namespace directory_paths
