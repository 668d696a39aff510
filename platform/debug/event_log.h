// The event log: each entry goes to syslog (the journal) with the event source as its
// ident, its strings joined by ": ". With VANTYX_ROOT set, entries go instead to the file
// <root>/var/log/vantyx/eventlog, one line per entry (source, type and the strings,
// separated by tabs; trailing line breaks of a string are dropped, and a tab or line
// break inside one becomes a blank), which tests
// read back with ReadEventLog.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform {

constexpr WORD EVENTLOG_ERROR_TYPE = 1;
constexpr WORD EVENTLOG_WARNING_TYPE = 2;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 4;

struct EventSource;
using HEVENTSOURCE = EventSource*;

// Null for a null or empty source. The server must be null (the local computer).
HEVENTSOURCE RegisterEventSourceW(const WCHAR* server, const WCHAR* source);
BOOL ReportEventW(HEVENTSOURCE source, WORD type, WORD category, DWORD eventId, const void* userSid,
                  WORD stringCount, DWORD dataSize, const WCHAR** strings, const void* data);
BOOL DeregisterEventSource(HEVENTSOURCE source);

// One entry of `type` with `strings` under `source`, registered for it alone. False when
// the source is null or empty or the entry could not be written.
bool ReportToEventLog(const WCHAR* source, WORD type, std::initializer_list<const WCHAR*> strings);

struct EventLogEntry {
  std::u16string source;
  WORD type = 0;
  std::vector<std::u16string> strings;
};

// The entries of the root's event log file, oldest first (empty without VANTYX_ROOT).
std::vector<EventLogEntry> ReadEventLog();
std::string EventLogFilePath();

}  // namespace platform
