/*
 * A path counts as a shortcut only when lstat reports a symbolic link. It is resolved with
 * realpath, and a conversion that throws gives null or 0.
 */
#include "service_provider/commands/shortcut.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

WCHAR* ResolveShortcut(const WCHAR* path) {
  if (!IsShortcut(path)) return nullptr;
  try {
    const std::string link = platform::Utf16ToUtf8(path);
    char target[PATH_MAX];
    // realpath fails for a dangling link or a loop of links, and the result is then null.
    if (!::realpath(link.c_str(), target)) return nullptr;
    return platform::WStrDup(platform::Utf8ToUtf16(target));
  } catch (...) {
    return nullptr;
  }
}

BOOL IsShortcut(const WCHAR* path) {
  if (!path || !*path) return 0;
  try {
    struct stat st;
    return ::lstat(platform::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
