// The update folder "AutoUpdate" of the data folder (<common documents>/Vantyx/Orbeam/
// AutoUpdate) as the service writes into it, with root's rights and no account owner's.
// Its levels are held by the place rules of platform/fs/held_folder.h: the data folder's
// levels group-writable and sticky (3770), the update folder root's alone (2750), so that members
// read the setting and the installer but no member can replace them. Every file is then
// made, opened and removed relative to the held folder.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/held_folder.h"

// The folder's path, as the setting document records it for the main program.
std::string UpdateFolderPath();

// Opens the folder, making missing levels. ERROR_SUCCESS; ERROR_ACCESS_DENIED for a level
// that is refused (a link, no folder, another user's that is not empty); another ERROR_*
// code when a level cannot be opened or made.
DWORD OpenUpdateFolder(platform::HeldFolder* folder);

// True for a file the service may write into: a regular file of one name, root's own when
// the process runs as root.
bool IsServicesOwnFile(int fd);
