// What the messaging tests share: the configuration pointed at a fake server, handlers
// and sinks that record what reached them, a frame source that records its reads, a
// stepping clock and a catcher of debug lines.
#pragma once

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug/debug_output.h"
#include "platform/sync/clock.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/messaging/im_dispatcher.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_receive_thread.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace messaging_test {

// The messaging host and port of the configuration, for the life of the object.
class ScopedMessagingEndpoint {
 public:
  explicit ScopedMessagingEndpoint(unsigned short port) {
    setenv("VANTYX_IM_HOST", "127.0.0.1", 1);
    setenv("VANTYX_IM_PORT", std::to_string(port).c_str(), 1);
  }
  ~ScopedMessagingEndpoint() {
    unsetenv("VANTYX_IM_HOST");
    unsetenv("VANTYX_IM_PORT");
  }
  ScopedMessagingEndpoint(const ScopedMessagingEndpoint&) = delete;
  ScopedMessagingEndpoint& operator=(const ScopedMessagingEndpoint&) = delete;
};

// Handlers that tell what reached them: "fn4 <compact element>" per element.
class RecordingHandlers : public IMessageHandlers {
 public:
  testing_support::Recorder calls;
  bool detailsRequested = false;  // RequestFriendDetails answers this
  bool listReceived = false;      // TakeContactListReceived answers and clears this
  std::function<void(const char* method)> beforeEach;  // may throw

  void OnContactList(const Json::Value& e) override { Note("fn1", e); }
  bool RequestFriendDetails() override {
    Run("RequestFriendDetails");
    calls.Add("details?");
    return detailsRequested;
  }
  bool TakeContactListReceived() override {
    Run("TakeContactListReceived");
    return std::exchange(listReceived, false);
  }
  void OnFriendDetails(const Json::Value& e) override { Note("fn2", e); }
  void OnMessageAck(const Json::Value& e) override { Note("fn3", e); }
  void OnMessagesReceived(const Json::Value& e) override { Note("fn4", e); }
  void OnFriendOnline(const Json::Value& e) override { Note("fn6", e); }
  void OnForcedLogout() override {
    Run("OnForcedLogout");
    calls.Add("fn12");
  }
  void OnFileOffer(const Json::Value& e) override { Note("fn13", e); }
  void OnChatMessages(const Json::Value& e) override { Note("fn14", e); }
  void OnSharedFileList(const Json::Value& e) override { Note("fn15", e); }

 private:
  void Run(const char* method) {
    if (beforeEach) beforeEach(method);
  }
  void Note(const char* fn, const Json::Value& e) {
    Run(fn);
    std::string text = WriteJson(e);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    calls.Add(std::string(fn) + " " + text);
  }
};

// A sink that keeps every body.
class RecordingSink : public IFrameSink {
 public:
  testing_support::Recorder bodies;
  void OnFrame(std::string_view body) override { bodies.Add(std::string(body)); }
};

// The connection's source, with every read it asks for: {asked, got}.
class RecordingSource : public ConnectionFrameSource {
 public:
  using ConnectionFrameSource::ConnectionFrameSource;
  int Receive(void* buffer, size_t size) override {
    const int n = ConnectionFrameSource::Receive(buffer, size);
    std::lock_guard<std::mutex> guard(m_lock);
    m_reads.emplace_back(size, n);
    return n;
  }
  std::vector<std::pair<size_t, int>> Reads() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reads;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<size_t, int>> m_reads;
};

// A tick count that moves `step` milliseconds at every reading, installed for the life
// of the object.
class SteppingClock : public platform::IClock {
 public:
  explicit SteppingClock(uint64_t step) : m_step(step) { platform::SetClock(this); }
  ~SteppingClock() override { platform::SetClock(nullptr); }
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

  uint64_t TickCount64() override {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint64_t now = m_now;
    m_now += m_step;
    return now;
  }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{}; }
  SYSTEMTIME SystemTime() override { return SYSTEMTIME{}; }

 private:
  std::mutex m_lock;
  uint64_t m_step;
  uint64_t m_now = 100000;
};

// Debug lines written while the object lives.
class DebugLines {
 public:
  DebugLines() {
    platform::SetDebugSink([this](std::u16string_view line) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_lines.emplace_back(line);
    });
  }
  ~DebugLines() { platform::SetDebugSink({}); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;

  bool Contains(std::u16string_view part) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const std::u16string& line : m_lines) {
      if (line.find(part) != std::u16string::npos) return true;
    }
    return false;
  }
  size_t Count(std::u16string_view part) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t n = 0;
    for (const std::u16string& line : m_lines) n += line.find(part) != std::u16string::npos;
    return n;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_lines;
};

// A connection to the fake on `port`, without the pause of tcp_close.
inline void ConnectTo(CImServerConnection& connection) {
  connection.SetClosePause(0);
  connection.tcp_connect();
}

}  // namespace messaging_test
