/*
 * Finds compiled-in strings by table and id with one binary search over the sorted entries; the
 * string form turns a miss into an empty string.
 */
#include "platform/res/string_table.h"

#include <algorithm>
#include <cstring>

namespace platform {

LPCWSTR FindString(const char* table, UINT id) {
  if (!table) return nullptr;
  const StringEntry* end = kStringEntries + kStringEntryCount;
  // Orders by table, then id, as the entries are sorted; the value 0 is ignored.
  const StringEntry* it = std::lower_bound(kStringEntries, end, 0, [&](const StringEntry& e, int) {
    int c = std::strcmp(e.table, table);
    return c < 0 || (c == 0 && e.id < id);
  });
  if (it == end || std::strcmp(it->table, table) != 0 || it->id != id) return nullptr;
  return it->text;
}

std::u16string LoadResourceString(const char* table, UINT id) {
  LPCWSTR text = FindString(table, id);
  return text ? std::u16string(text) : std::u16string();
}

}  // namespace platform
