// An HTTP peer on 127.0.0.1 with an ephemeral port that keeps the exact bytes of every
// request it receives, for tests that compare a whole request byte for byte. One request
// per connection, served one connection at a time: the head is read up to its blank line
// and the body up to the length its Content-Length line announces (none: no body); then
// the fixed reply goes out, "HTTP/1.1 <status> <reason>", Content-Length and
// "Connection: close", and the connection is read on until the client hangs up, so that
// anything sent beyond the announced body is kept as well. A connection ends its record
// when the client hangs up, stays silent for the read time-out, or passes the size cap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

class RecordingHttpListener {
 public:
  static constexpr size_t kMaxRequestBytes = 64u << 20;

  RecordingHttpListener();  // listening when constructed; Port() is 0 when that failed
  ~RecordingHttpListener();
  RecordingHttpListener(const RecordingHttpListener&) = delete;
  RecordingHttpListener& operator=(const RecordingHttpListener&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  // The reply to every request from now on (200 with an empty body unless set).
  void SetReply(int status, std::string body);

  std::vector<std::string> Requests() const;  // finished connections, in order
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void Stop();  // idempotent

 private:
  void Run();
  std::string Serve(int client);
  std::string Reply() const;

  LoopbackListener m_listener;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  int m_status = 200;
  std::string m_body;
  std::vector<std::string> m_requests;
};

// Finds the head at the start of `bytes`: false while its blank line has not arrived;
// otherwise its size (blank line included) and the body length that its first
// Content-Length line announces (0 without one, or when the value is not a decimal number).
bool FindRequestHead(const std::string& bytes, size_t* headSize, size_t* bodyLength);

}  // namespace testing_support
