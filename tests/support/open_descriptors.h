// How many descriptors this process has open, from /proc/self/fd (the listing's own
// included): tests compare the count before and after work that must let go of its own.
#pragma once

#include <cstddef>

namespace testing_support {

size_t OpenDescriptors();

}  // namespace testing_support
