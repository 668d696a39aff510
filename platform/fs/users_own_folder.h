// The caller's own folder at a name in a shared level, where anything may lie first.
//
// Every member of the product group makes entries in a sticky shared level (a receive
// folder, the data folder), so whoever comes first keeps a name there and no one else can
// rename or remove what lies at it. A user who finds at the name anything that is not the
// user's own folder (another user's folder, a link, a file) keeps a folder of its own next
// to it instead:
//
//   <name>                        used when nothing lies there or it is the user's own
//   <name>-<16 hex digits>        the user's own, one made earlier when there is one (the
//                                 first by name), else made now under a random name
//
// <name> is cut at a character boundary so that the whole fits NAME_MAX. Nothing in the
// level is followed, taken over or replaced, and what is taken is the user's alone (0700,
// as HoldOwnFolder leaves it).
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/held_folder.h"

namespace platform {

// The caller's own folder for `name` in `level` as above (a missing one made), held in
// *folder, with the name it has in *chosen. ERROR_INVALID_PARAMETER for a name that is no
// base name; ERROR_ACCESS_DENIED when no folder of the caller's own can be had.
DWORD HoldUsersOwnFolderAt(const HeldFolder& level, const std::string& name, HeldFolder* folder, std::string* chosen);

// The same, with the folder at `from` (the caller's own; its last component never
// followed) put in place instead of a new one: renamed to `name`, or next to it, without
// replacing anything. ERROR_ALREADY_EXISTS, nothing moved, when a folder of the caller's
// own is there already (at `name` or next to it); ERROR_ACCESS_DENIED when `from` is not a
// folder of the caller's own or no place can be had; ERROR_NOT_SAME_DEVICE across volumes.
DWORD MoveUsersOwnFolderTo(const std::string& from, const HeldFolder& level, const std::string& name,
                           HeldFolder* folder, std::string* chosen);

}  // namespace platform
