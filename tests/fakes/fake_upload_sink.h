// The sync service's upload port on 127.0.0.1: takes one upload per connection, written
// from its wire format: the UTF-8 header "<uuid>|<path>|<length>|" (length in signed
// decimal), then the file's bytes, then one reply block from the sink. The header is
// split at the first '|' and at the first "|<digits>|" after it, so a path holding such
// a run is not supported. The sink reads the announced length (or until the peer
// closes), answers with its reply and closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

struct FakeUpload {
  std::string uuid;
  std::string path;
  long long announced = -1;  // the header's length; -1 when the header did not parse
  std::string content;
  bool complete = false;  // all announced bytes arrived
};

class FakeUploadSink {
 public:
  static constexpr size_t kMaxHeaderBytes = 8192;
  static constexpr size_t kMaxContentBytes = 64u << 20;

  FakeUploadSink();
  ~FakeUploadSink();
  FakeUploadSink(const FakeUploadSink&) = delete;
  FakeUploadSink& operator=(const FakeUploadSink&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  // The reply block sent after an upload ("OK" unless set); empty sends none.
  void SetReply(std::string reply);

  std::vector<FakeUpload> Uploads() const;  // finished connections, in order
  bool WaitForUploads(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void Stop();

 private:
  void Run();
  FakeUpload Receive(int client);

  LoopbackListener m_listener;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::string m_reply = "OK";
  std::vector<FakeUpload> m_uploads;
};

// Parses an upload header at the start of `bytes`; on success fills the upload's uuid,
// path and announced length and returns the header's size, else 0.
size_t ParseUploadHeader(const std::string& bytes, FakeUpload* upload);

}  // namespace testing_support
