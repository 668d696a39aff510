// How much a fault on this process's mappings of a file reads, as the kernel keeps it in
// the mappings' flags (/proc/self/smaps).
#pragma once

#include <string>

namespace testing_support {

// One character per mapping of the file at `path` (by its device and inode), in address
// order: 'R' when a fault reads only its page (random-read advice), 'S' when it reads
// far ahead (sequential), '-' when it reads around the page as by default; "<no file>"
// when the file cannot be looked at.
std::string MappingAdvice(const std::string& path);

}  // namespace testing_support
