// Where the running executable lies.
#pragma once

#include <string>

namespace platform {

// Full path of the executable of the current process (from /proc/self/exe); empty on failure.
std::string GetExecutablePath();
// Its folder, ending in '/'; empty on failure.
std::string GetExecutableFolder();

}  // namespace platform
