// Where the registry set a file aside: ".set-aside-<name>-<16 hex digits>" beside it.
#pragma once

#include <string>

namespace testing_support {

// The one file set aside for the file at `path`; empty when there is none or more than one.
std::string SetAsideCopy(const std::string& path);

}  // namespace testing_support
