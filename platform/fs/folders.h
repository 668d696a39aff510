// Folders by path: what lies at a path (without following a link there), one level
// created, and a move that never replaces what lies at the target. Every failure sets the
// last error (last_error.h).
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace platform {

// Unknown: the path could not be looked at (an I/O error, a folder not searchable, a loop
// of links): something may be there, so a caller that makes a new thing only where there
// is none must not take it for Missing.
enum class PathKind { Missing, Folder, Link, Other, Unknown };

// A symbolic link as the last component is reported as Link, never followed. Missing only
// when no such name or folder exists (IsNoSuchPath).
PathKind GetPathKind(const std::string& path);

// Whether a look-up's errno says that nothing is there: no such name, or a folder on the
// way that is none.
inline bool IsNoSuchPath(int error) { return error == ENOENT || error == ENOTDIR; }

// Creates the last level of `path` with `mode` (less the umask). ERROR_ALREADY_EXISTS when
// anything lies there; ERROR_PATH_NOT_FOUND without the parent.
bool CreateFolder(const std::string& path, unsigned mode);

// Removes the folder at `path` only when it is empty, in one step; a link there is neither
// followed nor removed.
bool RemoveEmptyFolder(const std::string& path);

// A path's folder and the name it holds there: "." for a path without a slash, "/" for a
// name at the top; the name is what follows the last slash.
struct PathSplit {
  std::string folder;
  std::string name;
};
PathSplit SplitPath(const std::string& path);
// The name a UTF-16 path holds: what follows its last slash, the whole path without one.
std::u16string NameInPath(std::u16string_view path);

// The names of `path` between its slashes, in order (empty ones left out).
std::vector<std::string> PathComponents(const std::string& path);

// Gives a folder held by `fd` the mode `wanted` (permission, set-group and sticky bits),
// changing nothing when it has it already. A confined service may not set the set-group
// bit (its folders take it from a set-group parent): the folder then gets the rest of
// `wanted`, and what is made in it is handed its group where that matters.
bool SetFolderMode(int fd, unsigned wanted);

// Renames `from` to `to` when nothing lies at `to`, in one step (ERROR_ALREADY_EXISTS
// otherwise). Only within one file system: ERROR_NOT_SAME_DEVICE across volumes.
bool MoveNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
