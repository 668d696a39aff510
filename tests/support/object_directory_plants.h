// Plants in the kernel-object directory, made by the test's own process, and what root's
// pass says of them in the event log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// `count` entries "g.plant-<n>" that are no object's file, each kind in turn: a link, a
// fifo, a folder and a file the group may not open. The number made.
size_t MakeObjectDirectoryPlants(size_t count);
// The entries "g.plant-<n>" left in the directory.
size_t ObjectDirectoryPlantsLeft();
// Root's event-log lines about the directory's entries since entry `from` of the log.
std::vector<std::u16string> ObjectDirectoryLines(size_t from = 0);

}  // namespace testing_support
