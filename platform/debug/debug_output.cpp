/*
 * Sends debug text to an installed sink under a lock; with no sink installed, it writes the text
 * to stderr as UTF-8 if the environment variable enables that.
 */
#include "platform/debug/debug_output.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/base/convert.h"

namespace platform {

namespace {

std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}

DebugSink& Sink() {
  static DebugSink s;
  return s;
}

bool ToStderr() {
  // The variable is read once per process; an unset value, an empty value or one starting with '0'
  // leaves the output off.
  static const bool on = [] {
    const char* v = std::getenv("VANTYX_DEBUG_OUTPUT");
    return v && *v && *v != '0';
  }();
  return on;
}

}  // namespace

void OutputDebugString(std::u16string_view text) {
  {
    std::lock_guard<std::mutex> g(SinkLock());
    if (Sink()) {
      // The sink runs with the lock held, so a sink that calls OutputDebugString or SetDebugSink
      // would block on this same mutex.
      Sink()(text);
      return;
    }
  }
  if (!ToStderr()) return;
  std::string utf8 = Utf16ToUtf8(text);
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    // The loop handles partial writes; an error or a zero-byte write ends the output silently.
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> g(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace platform
