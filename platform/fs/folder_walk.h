// Walking folders by path: the entries of one folder, what a path names once its links
// are followed, and its resolved form. An entry is taken by lstat and never opened, so a
// FIFO or a device in a folder cannot block a walk, and a link is reported as a link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind { Folder, File, Link, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::Other;  // File: a regular file; Other: device, socket, FIFO
  uint64_t size = 0;                  // of a regular file
};

// The entries of the folder at `path` but "." and "..", in the order the file system gives
// them. False, with no entries, when `path` is no folder or its last component is a link.
bool ListFolderEntries(const std::string& path, std::vector<FolderEntry>* entries);

// The kind and size of what `path` names, its links followed (the name stays empty).
// False when nothing is there.
bool GetFollowedEntry(const std::string& path, FolderEntry* entry);

// `path` with every link, "." and ".." resolved (realpath); empty when it does not resolve.
std::string ResolvePath(const std::string& path);

}  // namespace platform
