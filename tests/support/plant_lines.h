// The storage's event-log lines that name what lay at one of its files' names (the log's or
// the database's), written since entry `from` of the event log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

std::vector<std::u16string> StoragePlantLines(size_t from);

}  // namespace testing_support
