// What may lie at a name of the kernel-object directory, and what root does with anything
// else there: a plant.
//
// A whole entry is an object's file: a regular file the directory's group may read and
// write, of one link, or of more when its header names this very entry (a second name a
// member gave an object elsewhere leaves the object's own name whole). The file "wake"
// only has to be a regular file (SharedWakeChannel checks the rest), and names of an
// earlier version's objects are left to that version. Anything else at a name is a plant:
// a link, a folder, a fifo, a member's file the other members cannot open, a file whose
// header names another object (a second name of another object's file), or, where root
// opens the name for an object of a known kind, an object of the other kind. A plant
// refuses the object to every opener for as long as it lies there, and in the sticky
// directory only its maker and root may remove it.
//
// Root clears a plant when an open of its own meets it (kernel_object.cpp) and on each pass
// of its service's worker (ClearKernelObjectPlants): renamed aside under a name no one can
// take first (SetAsideAt), then removed there (a folder with entries stays set aside: root
// walks no member's tree), one event-log line each. A file that nobody holds is removed
// only under its guard byte, so that an opener that made it a moment ago, before it set its
// mode, finds it gone when it takes the guard and makes it again. A process that is not
// root clears nothing: its open fails while the plant lies there.
#pragma once

#include <string>

#include "platform/kobj/kernel_object.h"

namespace platform {

// As root: clears the entry `file` of the kernel-object directory held by `directory` when
// it is a plant (`kind`, when given, is the kind root opens the name for). True when a
// plant was cleared, so that the caller tries the name again.
bool ClearObjectPlant(int directory, const std::string& file, const KernelObjectKind* kind = nullptr);

// As root: one pass over the kernel-object directory (never made here), clearing every
// plant. The number of entries cleared; 0 for a process that is not root.
unsigned ClearKernelObjectPlants();

}  // namespace platform
