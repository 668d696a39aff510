// Where a file or folder was set aside (a registry plant, another user's data-folder level):
// ".set-aside-<name>-<16 hex digits>" beside it.
#pragma once

#include <string>

namespace testing_support {

// The one entry set aside for the one at `path`; empty when there is none or more than one.
std::string SetAsideCopy(const std::string& path);

}  // namespace testing_support
