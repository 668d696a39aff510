/*
 * Reads the /proc/self/exe link to find the running executable's path and its folder.
 */
#include "platform/fs/module_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string GetExecutablePath() {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // A result that fills the whole buffer may be truncated, so the buffer doubles from 256 bytes
    // and the code gives up at 65536.
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() >= 65536) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string GetExecutableFolder() {
  std::string p = GetExecutablePath();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  return p.substr(0, slash + 1);
}

}  // namespace platform
