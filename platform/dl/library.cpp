/*
 * Maps Windows-style library names onto shared objects, loads them with dlopen and looks up their
 * symbols, setting the last error where a call fails. A bare file name is tried in the
 * executable's folder first; only when a regular file is there is that full path used, otherwise
 * dlopen's own search applies.
 */
#include "platform/dl/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/module_path.h"

namespace platform {

namespace {

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char a = s[s.size() - suffix.size() + i];
    char b = suffix[i];
    // Only `s` is lowered, so the suffix must be given in lower case, as both callers do.
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (a != b) return false;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string SharedLibraryFileName(std::string_view name) {
  if (name.find('/') != std::string_view::npos || EndsWithNoCase(name, ".so")) return std::string(name);
  // For example, "Foo.DLL" loses its suffix and becomes "libFoo.so", and "foo" gives "libfoo.so".
  if (EndsWithNoCase(name, ".dll")) name.remove_suffix(4);
  return "lib" + std::string(name) + ".so";
}

HMODULE LoadSharedLibrary(std::u16string_view name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string file = SharedLibraryFileName(Utf16ToUtf8(name));
  std::string path = file;
  if (file.find('/') == std::string::npos) {
    std::string folder = GetExecutableFolder();
    if (!folder.empty() && IsRegularFile(folder + file)) path = folder + file;
  }
  // RTLD_NOW resolves every symbol at load time, so a library with an unresolved one fails here
  // rather than at a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return handle;
}

void* GetLibrarySymbol(HMODULE module, const char* name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(module, name);
  constexpr DWORD kErrorProcNotFound = 127;
  if (!p) SetLastError(kErrorProcNotFound);
  return p;
}

}  // namespace platform
