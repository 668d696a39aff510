// The machine-wide folders of the product, made by the service's install, each with the
// least mode its job needs:
//   <root>/var/lib/vantyx            root 0755   holds the others; no one else may rename them
//   <root>/var/lib/vantyx/documents  group 3770  the common documents, shared by users and service;
//                                                sticky, so a member renames or removes only its own
//   <root>/var/lib/vantyx/registry   group 3770  users keep their own hives there (sticky)
//   <root>/var/lib/vantyx/services   root 0755   the service manager's records, written by root only
//   <root>/run/vantyx                root 0755   holds the kernel-object directory
//   <root>/run/vantyx/kobj           group 2770  named kernel objects of every process
// "root" is owner and group root; "group" is owner root with the product group "vantyx".
// An install running as root corrects the owner and mode of folders that exist already;
// one that is not root (tests, a relocated root) makes them with the same modes as its own.
// On the real machine (no VANTYX_ROOT) an install running as root first adds the group as
// a system group when it is missing; a relocated root never changes the machine's groups.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/proc/process_launcher.h"

namespace platform {

struct MachinePlace {
  std::string path;
  mode_t mode;
  bool shared;  // with the product group; otherwise root's alone
};

// The folders above, in the order they are made (a folder before those inside it).
std::vector<MachinePlace> MachinePlaces();

// Makes each missing folder (its missing parents 0755) and sets its owner, group and mode.
// A path that is not a folder (a link, a file) is left as it is and counts as a failure.
// False when any folder could not be made or set; the others are still done.
bool PrepareMachinePlaces(IProcessLauncher& launcher);

}  // namespace platform
