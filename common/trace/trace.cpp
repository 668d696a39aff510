#include "common/trace/trace.h"

#include "common/trace/logging.h"
#include "platform/debug/debug_output.h"
#include "platform/sync/clock.h"

namespace {

// A message holds at most this many characters; longer ones are cut.
constexpr size_t kMessageChars = 8191;

std::u16string TickPrefix() { return platform::Format(u"TickCount: %d  ", platform::GetTickCount()); }

std::u16string TimePrefix() {
  SYSTEMTIME st;
  platform::GetLocalTime(&st);
  return platform::Format(u"Time: %02d/%d/%d - %d:%d:%d:%d  ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                          st.wSecond, st.wMilliseconds);
}

}  // namespace

void TraceOutputText(DWORD mask, DWORD level, std::u16string_view message) {
  if (level < TRACE_LEVEL_MIN || mask == 0) return;
  if (message.size() > kMessageChars) message = message.substr(0, kMessageChars);

  const std::u16string tick = mask & TRACE_TICKCOUNT ? TickPrefix() : std::u16string();
  const std::u16string time = mask & TRACE_TIME ? TimePrefix() : std::u16string();
  if (!tick.empty()) platform::OutputDebugString(tick);
  if (!time.empty()) platform::OutputDebugString(time);
  platform::OutputDebugString(message);

  if (mask & TRACE_LOGFILE) {
    CLogging& log = CLogging::Module();
    if (!log.IsOpen()) log.Init();
    // One append for the prefixes and the message, so that the entries of threads that
    // trace at the same time do not interleave in the file. Each entry is a line of its
    // own: a message without a line end gets one, so the next entry's prefix starts anew.
    std::u16string entry = tick + time + std::u16string(message);
    if (message.empty() || message.back() != u'\n') entry += u"\r\n";
    log.Write(entry);
  }
}
