// String tables of the programs and libraries, compiled in from resources/strings/*.tsv
// (one table per file, named by the file's stem: "orbeam", "service_host").
#pragma once

#include <string>

#include "platform/base/types.h"

namespace platform {

struct StringEntry {
  const char* table;
  UINT id;
  const WCHAR* text;
};

// The compiled-in entries, sorted by table name, then id (generated code).
extern const StringEntry kStringEntries[];
extern const size_t kStringEntryCount;

// The text of string `id` of `table`; null when the table has no such string.
LPCWSTR FindString(const char* table, UINT id);
// The same as a string; empty when absent.
std::u16string LoadResourceString(const char* table, UINT id);

}  // namespace platform
