// The update folder "AutoUpdate" of the data folder (<common documents>/Vantyx/Orbeam/
// AutoUpdate) as the service writes into it, with root's rights and no account owner's:
//
//   /, ..., documents      each opened below the one before, never through a link
//   Vantyx, Orbeam,        the same; a missing level is made root's own (the service's
//   AutoUpdate             own identity) with the product group and mode 2770: the main
//                          program of every user in the group reads the setting document
//                          and the installer there and writes its update script
//
// When the process runs as root, the common documents folder and every level below it must
// be root's own and not writable by others, as the install and the service made them; a
// level a user made or swapped in is refused, never used. Every file is then made, opened
// and removed relative to the held folder.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/received_file.h"

// The folder's path, as the setting document records it for the main program.
std::string UpdateFolderPath();

// Opens the folder, making missing levels. ERROR_SUCCESS; ERROR_ACCESS_DENIED for a level
// that is refused (a link, no folder, another user's); another ERROR_* code when a level
// cannot be opened or made.
DWORD OpenUpdateFolder(platform::HeldFolder* folder);

// True for a file the service may write into: a regular file of one name, root's own when
// the process runs as root.
bool IsServicesOwnFile(int fd);

// A path that reaches `name` in the held folder through the folder's descriptor, for
// openers that take a path (the last component is not followed by them).
std::string PathInHeldFolder(const platform::HeldFolder& folder, const std::string& name);
