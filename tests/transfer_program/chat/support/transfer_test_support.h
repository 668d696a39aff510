// What the transfer tests share: clocks the test moves, the access and pauses for a fake
// file server, and a recorder of what the workers post.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/clock.h"
#include "platform/sync/thread_queue.h"
#include "transfer_program/chat/file_server_client.h"
#include "transfer_program/chat/transfer_reports.h"
#include "tests/support/thread_sync.h"

namespace testing_support {

// A tick count that moves by `step` at every reading, or only when the test moves it.
class ScopedStepClock : public platform::IClock {
 public:
  explicit ScopedStepClock(uint64_t step, uint64_t start = 1000) : m_now(start), m_step(step) {
    platform::SetClock(this);
  }
  ~ScopedStepClock() override { platform::SetClock(nullptr); }
  ScopedStepClock(const ScopedStepClock&) = delete;
  ScopedStepClock& operator=(const ScopedStepClock&) = delete;

  void Advance(uint64_t ms) { m_now += ms; }
  uint64_t TickCount64() override { return m_now.fetch_add(m_step); }
  SYSTEMTIME LocalTime() override { return {}; }
  SYSTEMTIME SystemTime() override { return {}; }

 private:
  std::atomic<uint64_t> m_now;
  const uint64_t m_step;
};

inline FILE_SERVER_ACCESS FakeAccess(unsigned short port) {
  FILE_SERVER_ACCESS access;
  access.host = "127.0.0.1";
  access.port = std::to_string(port);
  access.userName = "13800000000";
  access.password = "secret";
  return access;
}

inline FILE_SERVER_TIMING NoPauses() { return FILE_SERVER_TIMING{0, 0, 5}; }

// "message wParam lParam", then " text" for a text notice; message boxes as "box text".
inline std::string Describe(const TRANSFER_REPORT& report) {
  char head[64];
  std::snprintf(head, sizeof(head), "%#x %lu %ld", unsigned(report.message), (unsigned long)report.wParam,
                (long)report.lParam);
  return report.hasText ? std::string(head) + " " + report.text : std::string(head);
}

// A window that records what it gets.
class RecordingWindow : public ITransferWindow {
 public:
  void Post(TRANSFER_REPORT report) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_posts.push_back(Describe(report));
  }
  void MessageBox(const std::string& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_posts.push_back("box " + text);
  }
  std::vector<std::string> Posts() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_posts;
  }
  // Waits until `post` arrived.
  bool WaitFor(const std::string& post) {
    return Eventually([&] {
      std::lock_guard<std::mutex> guard(m_lock);
      return std::find(m_posts.begin(), m_posts.end(), post) != m_posts.end();
    });
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_posts;
};

// Answers every `retry` the chat window got with a `reconnect` to the worker, as the chat
// window does, until the worker's thread ends; false when it did not end in time. A short
// silence limit or rate window of a test may also cut a reconnected session on a loaded
// machine; *answered counts the reconnects.
inline bool ReconnectUntilEnded(platform::ThreadQueue& worker, RecordingWindow& chat, const std::string& retry,
                                UINT reconnect, size_t* answered) {
  *answered = 0;
  return Eventually([&] {
    const std::vector<std::string> posts = chat.Posts();
    for (const size_t asked = size_t(std::count(posts.begin(), posts.end(), retry)); *answered < asked; ++*answered)
      worker.Post(reconnect);
    return worker.WaitFinished(50);
  });
}

}  // namespace testing_support
