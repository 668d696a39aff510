/*
 * Counts every entry readdir lists in /proc/self/fd, dot entries included; a listing that cannot
 * be opened gives 0.
 */
#include "tests/support/open_descriptors.h"

#include <dirent.h>

namespace testing_support {

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace testing_support
