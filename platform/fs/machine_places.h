// The machine-wide folders of the product, made by the service's install: the data folders
// under <root>/var/lib/vantyx and the runtime folder <root>/run/vantyx, owned by the product
// group "vantyx" with mode 2770 (set-group, group-only), so that the service and the users'
// programs share them. On the real machine (no VANTYX_ROOT) an install running as root first
// adds the group as a system group when it is missing; a relocated root never changes the
// machine's groups.
#pragma once

#include "platform/proc/process_launcher.h"

namespace platform {

// Makes each missing folder (its missing parents 0755) and gives each the product group,
// when there is one, and mode 2770. A path that is not a folder (a link, a file) is left as
// it is. False when any folder could not be made or set; the others are still done.
bool PrepareMachinePlaces(IProcessLauncher& launcher);

}  // namespace platform
