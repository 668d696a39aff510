// Root trusts only what root owns. A file is trusted when it and every folder on the way
// to it from "/" belong to root, or to the effective user (so that a manager that is not
// root trusts its own files), and no one else can change them: no component is a link,
// the file is writable by its owner only, and so is every folder, except a sticky one (as
// /tmp), where another user's entry stays that user's and is refused by its owner.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"

namespace platform {

// Opens the absolute `path` with `flags` (O_PATH or O_RDONLY; O_NOFOLLOW and O_CLOEXEC
// are added) after checking every component. ERROR_SUCCESS with *file open on the
// checked file; ERROR_FILE_NOT_FOUND when a component is missing; ERROR_ACCESS_DENIED
// when one is not trusted, with *why naming it and the reason.
DWORD OpenTrustedFile(const std::string& path, int flags, UniqueFd* file, std::string* why);

}  // namespace platform
