// TraceOutput: the one trace channel of every module.
#pragma once

#include "platform/base/format.h"

// Category mask bits.
enum : DWORD {
  TRACE_LOGFILE = 0x40,     // also append to the module's log file
  TRACE_DEBUGGER = 0x80,    // debugger output only
  TRACE_TICKCOUNT = 0x100,  // "TickCount: %d  " prefix
  TRACE_TIME = 0x200,       // "Time: %02d/%d/%d - %d:%d:%d:%d  " prefix
};
// Levels: below this nothing is produced.
enum : DWORD { TRACE_LEVEL_MIN = 30, TRACE_LEVEL_ALWAYS = 31, TRACE_LEVEL_DETAIL = 20 };

// Writes an already formatted message with the prefixes that the mask selects.
void TraceOutputText(DWORD mask, DWORD level, std::u16string_view message);

template <class... A>
void TraceOutput(DWORD mask, DWORD level, std::u16string_view format, const A&... args) {
  if (level < TRACE_LEVEL_MIN) return;
  TraceOutputText(mask, level, platform::Format(format, args...));
}
