// WriteBehind: hands bytes on to a sink on a thread of its own, so that a file's writes go
// on while its next bytes are made. The first kDirectBytes go to the sink at once, on the
// caller's thread: a short file is written before a thread's start and hand-offs would
// pay for themselves. Past them the thread starts, and the sink gets the bytes in the
// order given, in pieces of at most kHeldBytes; at most two pieces are held at once (one
// the sink is writing, one filling), so a slow sink holds the maker back instead of
// letting memory grow. Without a thread (none could be made) the bytes go to the sink at
// once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace csv {

class WriteBehind {
 public:
  // False when the bytes could not be written; after a refusal nothing more reaches it.
  using Sink = std::function<bool(std::string_view bytes)>;
  static constexpr size_t kHeldBytes = size_t(1) << 20;
  static constexpr size_t kDirectBytes = 32 * kHeldBytes;

  explicit WriteBehind(Sink sink) : m_sink(std::move(sink)) {}
  ~WriteBehind() { Finish(); }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes a copy of the bytes; false once the sink has refused bytes.
  bool Write(std::string_view bytes);
  // Waits until the sink has had every byte and ends the thread; false when the sink
  // refused bytes.
  bool Finish();

 private:
  // Starts the thread; false when none could be made.
  bool StartThread();
  void Run();

  Sink m_sink;
  size_t m_cbDirect = 0;  // bytes handed to the sink at once
  bool m_bThreadless = false;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_filling;  // bytes the thread has not taken yet
  bool m_bEnding = false;
  bool m_bRefused = false;
  std::thread m_thread;
};

}  // namespace csv
