/*
 * Decides whether a path from outside names a regular file inside one of the shared folders,
 * comparing realpath-resolved paths component by component.
 */
#include "platform/fs/confine.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/base/last_error.h"

namespace platform {

namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

}  // namespace

bool IsPathInside(const std::string& inner, const std::string& outer) {
  if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  if (inner.size() == outer.size()) return true;
  // Outer "/srv/share" and inner "/srv/share2/x" share a prefix, but inner[10] is '2', not '/', so
  // the result is false. Outer "/" ends in '/' and holds every absolute path.
  return outer.back() == '/' || inner[outer.size()] == '/';
}

DWORD ConfineToShares(const std::string& path, const std::vector<std::string>& shares, std::string* resolved) {
  const std::string real = RealPath(path);
  if (real.empty()) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  for (const std::string& share : shares) {
    // A share that does not resolve is skipped, and the first share that holds the file wins.
    const std::string root = RealPath(share);
    if (!root.empty() && IsPathInside(real, root)) {
      if (resolved) *resolved = real;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_ACCESS_DENIED;
}

}  // namespace platform
