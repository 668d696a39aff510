// Folders opened where they are made when missing: a program's own levels below the
// user's data home. Every failure sets the last error (last_error.h).
#pragma once

#include <string>

#include "platform/fs/unique_fd.h"

namespace platform {

// Makes each missing level above the absolute `path` (not `path` itself) with `mode` less
// the umask; false, with errno, at the first that can be neither made nor found.
bool MakeLevelsAbove(const std::string& path, unsigned mode);

// The folder at the absolute `path`, each missing level made first (0777 less the umask);
// links on the way are the user's own and are followed. Invalid when it is no folder.
UniqueFd MakeAndOpenFolder(const std::string& path);

// The level `name` below the folder held by `parent`, made with `mode` (less the umask)
// when nothing is there; another thread or process making it at the same moment is fine.
// A link at the name is not followed: invalid when it cannot be made or is no folder.
UniqueFd MakeAndOpenLevel(int parent, const std::string& name, unsigned mode);

}  // namespace platform
