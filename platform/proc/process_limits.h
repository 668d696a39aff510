// What this process can still have: a look for the cause when a call that needs a new
// descriptor came back with nothing.
#pragma once

#include <string>

namespace platform {

// Empty when a new descriptor can be had now; else why not ("Too many open files").
std::string DescriptorShortage();

}  // namespace platform
