// File trust: who besides its owner may write an entry (the place rules of held_folder.h
// say which at each place), which files have one name, and which files root trusts.
//
// Root trusts only what root owns. A file is trusted when it and every folder on the way
// to it from "/" belong to root, or to the effective user (so that a manager that is not
// root trusts its own files), and no one else can change them: no component is a link,
// the file is writable by its owner only, and so is every folder, except a sticky one (as
// /tmp), where another user's entry stays that user's and is refused by its owner.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"

namespace platform {

// Who besides its owner may write an entry at a place (held_folder.h).
enum class Writers {
  Owner,   // no one else
  Group,   // the owner's group (the product group's members), never others
  Sticky,  // anyone, when the folder is sticky (each entry stays its maker's); else Owner
};

// True when `st` is `owner`'s and no one but its owner and `writers` may write it.
bool IsTrustedAs(const struct stat& st, uid_t owner, Writers writers);
// The same for what the descriptor `fd` holds open.
bool IsTrustedAs(int fd, uid_t owner, Writers writers);

// True for a regular file of one link: a second name could be another user's way to a
// file root writes or trusts. The one place the rule is written.
bool IsOneLinkFile(const struct stat& st);
// The same for what the descriptor `fd` holds open.
bool IsOneLinkFile(int fd);

// True for a file root may trust: a regular file of one link, root's own and writable by
// no one else (Writers::Owner).
bool IsRootsOwnFile(int fd);

// The group that shares the machine's places and objects (the product group), or -1 when
// the system has no such group (files then keep the creator's group).
long ProductGroupId();

// Opens the absolute `path` with `flags` (O_PATH or O_RDONLY; O_NOFOLLOW and O_CLOEXEC
// are added) after checking every component. ERROR_SUCCESS with *file open on the
// checked file; ERROR_FILE_NOT_FOUND when a component is missing; ERROR_ACCESS_DENIED
// when one is not trusted, with *why naming it and the reason.
DWORD OpenTrustedFile(const std::string& path, int flags, UniqueFd* file, std::string* why);

}  // namespace platform
