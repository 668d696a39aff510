// A scripted messaging server on 127.0.0.1 with an ephemeral port, written from the
// frame layout: a stream of frames, each a 4-byte big-endian body length N, a 4-byte
// big-endian flag word, then N body bytes. It serves one connection at a time (a new
// one replaces the old), records every byte and every whole frame it receives, and
// answers frames whose body contains a scripted text. The test can send bytes at any
// time: whole frames, several frames in one write, or bytes cut at chosen offsets into
// separate writes; it can stop reading (so the client's writes back up), drop the
// connection, stop listening, or log the client out as a second login would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

struct FakeImFrame {
  uint32_t length = 0;
  uint32_t flag = 0;
  std::string body;
};

class FakeMessagingServer {
 public:
  // A client whose frame claims more than this is dropped.
  static constexpr uint32_t kMaxBodyBytes = 64u << 20;

  FakeMessagingServer();
  ~FakeMessagingServer();
  FakeMessagingServer(const FakeMessagingServer&) = delete;
  FakeMessagingServer& operator=(const FakeMessagingServer&) = delete;

  unsigned short Port() const { return m_listener.Port(); }

  // The bytes of one frame with that body (length = the body's byte count).
  static std::string Frame(std::string_view body, uint32_t flag = 0);
  static std::string Header(uint32_t length, uint32_t flag = 0);

  // Answers the next received frame whose body contains `bodyPart` with `reply` (raw
  // bytes). Scripts are matched in the order they were given, each once.
  void Expect(std::string bodyPart, std::string reply);
  // Sends to the connected client, as soon as there is one: pieces cut at the given
  // offsets (ascending) go out in separate writes, a short pause apart.
  void Send(std::string bytes, std::vector<size_t> cuts = {});
  // Several frames' bytes in one write.
  void SendCoalesced(const std::vector<std::string>& frames);
  // [{"fn":12}]: the account logged in elsewhere.
  void ForcedLogout();
  // While stalled, nothing is read from the client.
  void Stall(bool on);
  void CloseConnection();
  // Closes the listening socket: later connects are refused.
  void StopListening();

  std::vector<FakeImFrame> Frames() const;
  std::string Received() const;  // every byte of the current (or last) connection
  size_t Connections() const;
  bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForReceived(size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // True once every queued send went out.
  bool WaitForSent(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  void Stop();  // idempotent

 private:
  struct Outgoing {
    std::string bytes;
    std::vector<size_t> cuts;
  };
  struct Script {
    std::string bodyPart;
    std::string reply;
  };
  enum Request : unsigned { kNone = 0, kClose = 1, kStopListening = 2 };

  void Run();
  void Notify();
  void Accept();
  void DropClient();
  // Reads what is there; false when the client is gone.
  bool ReadClient();
  bool SendOut(const Outgoing& out);

  LoopbackListener m_listener;
  int m_notify[2] = {-1, -1};
  std::thread m_thread;
  int m_client = -1;  // the serving thread's
  std::string m_buffer;  // bytes not yet cut into frames
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<Outgoing> m_outgoing;
  std::vector<Script> m_scripts;
  unsigned m_requests = kNone;
  bool m_stalled = false;
  bool m_connected = false;
  bool m_sending = false;
  size_t m_connections = 0;
  std::string m_received;
  std::vector<FakeImFrame> m_frames;
};

}  // namespace testing_support
