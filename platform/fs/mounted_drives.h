// The drives of this system, read from a mount table in /proc/self/mountinfo's format.
#pragma once

#include <string>
#include <vector>

namespace platform {

// This process's own mount table.
inline constexpr const char* kOwnMountTable = "/proc/self/mountinfo";

// A mount-table field with its octal escapes (\040 for a space) decoded.
std::string UnescapeMountField(const std::string& field);

// The drives by the mount table at `mountTable`: the root file system and every other file
// system on a block device (removable media included), mounted whole; not loop-mounted
// images, nor a folder bound onto another place. Resolved, each once, in table order; none
// when the table does not open.
std::vector<std::string> MountedDrives(const std::string& mountTable);

}  // namespace platform
