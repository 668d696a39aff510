// A named object as a program of the earlier version makes and holds it: its file in that
// version's layout (magic "VKOB", the kind, the name; the state is that program's own)
// and the holder byte's shared lock, on a description of its own. Closing the returned
// descriptor is that program ending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/unique_fd.h"

namespace testing_support {

inline constexpr char kEarlierObjectMagic[4] = {'V', 'K', 'O', 'B'};

// kind: 1 mutex, 2 event, 3 counter. An empty descriptor when the file could not be made.
platform::UniqueFd HoldAsEarlierVersion(std::u16string_view name, uint32_t kind);

// The path of the object's file.
std::string ObjectFilePath(std::u16string_view name);

}  // namespace testing_support
