// Deleting a folder with everything in it, without ever following a symbolic link: a link
// inside the tree is removed as a link and its target is left alone, and every step works
// relative to an open folder descriptor, so a folder swapped for a link while the walk
// runs is not entered.
#pragma once

#include <string>

namespace platform {

// Deletes the folder at `path` (absolute) and its contents; a link at `path` itself is
// removed as a link. True when nothing is left; the walk goes on past an entry it cannot
// remove, so as much as possible is gone.
bool DeleteFolderTree(const std::string& path);

}  // namespace platform
