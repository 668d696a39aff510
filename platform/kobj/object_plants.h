// What may lie at a name of the kernel-object directory, and what root does with anything
// else there: a plant.
//
// A file that a live process holds (another description holds its holder byte) as the
// object of this entry is an object, whatever its bytes say: root never removes or renames
// it, and its next opener writes its header again (kernel_object.cpp). When it is of one
// link and the group may not open it, root makes it root's, the group's and 0660 again, in
// place; so it does with every held machine-wide object's file, so that its maker can no
// longer remove or rename it. A file of one link held as another entry's object alone is
// that object's file, renamed here by its maker: root moves it back to its entry (named by
// its header and confirmed by its holders' locks) when that entry is free, and sets it aside
// otherwise (never removing it while it is held), so that the name it was renamed to is
// free again. A file of more links held as another entry's object alone (object_file.h,
// HeldAsName) is that object, and this entry a second name a member gave it: a plant, of
// which root takes only this name away, so the object keeps its own. A file
// nobody holds is whole when it is a regular file the directory's group may read and
// write, of one link, or of more when its header names this very entry; the file "wake"
// only has to be a regular file (SharedWakeChannel checks the rest). Anything else at a
// name is a plant: a link, a folder, a fifo, and, held by nobody, a member's file the other
// members cannot open or a second name of another file. A plant refuses the object to every
// opener for as long as it lies there, and in the sticky directory only its maker and root
// may remove it.
//
// Root clears a plant when an open of its own meets it (kernel_object.cpp) and on each pass
// of its service's worker (ObjectPlantPasses): renamed aside under a name no one can take
// first (SetAsideAt), then removed there (a folder with entries stays set aside: root walks
// no member's tree), one event-log line each. A file is removed only under its guard byte
// and while nobody holds it, so that an opener that made it a moment ago, before it set its
// mode, finds it gone when it takes the guard and makes it again. A process that is not
// root clears nothing: its open fails while the plant lies there.
//
// A set-aside name is no object's, and a member may make one too: the pass removes what
// lies at one and changed before the pass began (so not what another root process is
// setting aside at that moment), in place: a file nobody holds, a link, a fifo, an empty
// folder; a folder with entries stays. These count against the pass's bounds as any entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// As root: clears the entry `file` of the kernel-object directory held by `directory` when
// it is a plant, naming it in the event log. True when a plant was cleared, so that the
// caller tries the name again.
bool ClearObjectPlant(int directory, const std::string& file);

// Root's passes over the kernel-object directory, each bounded whatever a member leaves
// there: a pass looks at no more than `entries` entries (the next pass goes on after them,
// and starts from the top once one reached the end), clears at most `clears`, names at most
// `lines` in the event log and the rest in one line of their count, and ends once its stop
// is asked for (asked every 20 ms).
class ObjectPlantPasses {
 public:
  struct Bounds {
    size_t entries = 4096;
    size_t clears = 1024;
    size_t lines = 16;
  };
  struct Outcome {
    size_t looked = 0;   // entries looked at
    size_t cleared = 0;  // plants cleared
    bool stopped = false;
  };

  ObjectPlantPasses() = default;
  explicit ObjectPlantPasses(Bounds bounds) : m_bounds(bounds) {}

  // One pass (nothing for a process that is not root, or without the directory).
  Outcome Run(const std::function<bool()>& stopAsked = {});

 private:
  Bounds m_bounds;
  size_t m_resumeAt = 0;  // the listing's entries the next pass passes over first
};

}  // namespace platform
