// Paths that come from outside, confined to the shared folders.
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

}  // namespace platform
