/*
 * Walks the event log from entry `from` and keeps the first string of each VantyxStorage entry
 * that contains "'s name"; entries without strings are skipped.
 */
#include "tests/support/plant_lines.h"

#include "platform/debug/event_log.h"

namespace testing_support {

std::vector<std::u16string> StoragePlantLines(size_t from) {
  std::vector<std::u16string> lines;
  const auto entries = platform::ReadEventLog();
  for (size_t k = from; k < entries.size(); ++k)
    if (entries[k].source == u"VantyxStorage" && !entries[k].strings.empty() &&
        entries[k].strings[0].find(u"'s name") != std::u16string::npos)
      lines.push_back(entries[k].strings[0]);
  return lines;
}

}  // namespace testing_support
