// A sync server on 127.0.0.1 that misbehaves as a script says, written from the session's
// wire format (UTF-8 documents from the declaration <?xml version="1.0" encoding="UTF-8"?>
// through the first "</protocol>"). It serves one connection at a time: it reads until the
// LOGIN command is whole, answers it with a LOGIN notification of return code 0 (or not at
// all), then sends the script's bytes, whole or one byte at a time, and goes on reading
// (recording the documents) or stops reading for good. A connection ends when the session
// closes it; the fake never closes one itself before it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

struct FakeSyncPeerScript {
  bool answerLogin = true;   // false: the login is never answered
  std::string afterLogin;    // sent once the login is answered
  std::chrono::milliseconds trickle{0};  // > 0: afterLogin goes one byte per step
  bool keepReading = true;   // false: nothing is read after the login
};

class FakeSyncPeer {
 public:
  explicit FakeSyncPeer(FakeSyncPeerScript script);
  ~FakeSyncPeer();
  FakeSyncPeer(const FakeSyncPeer&) = delete;
  FakeSyncPeer& operator=(const FakeSyncPeer&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  size_t Connections() const;  // accepted so far
  size_t Open() const;         // accepted and not yet closed by the session
  bool ScriptSent() const;     // the current connection's afterLogin went out whole
  // The bytes the session sent that wait unread in the current connection (its stalled replies).
  size_t Unread() const;
  std::vector<std::string> Documents() const;  // received whole, every connection, in order
  void Stop();

 private:
  void Run();
  void Serve(int client);
  // Reads until the LOGIN command is whole; false when the connection ended first.
  bool ReadLogin(int client, std::string* buffer);
  void SendScript(int client);
  void Record(std::string* buffer);

  const FakeSyncPeerScript m_script;
  LoopbackListener m_listener;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_documents;
  size_t m_connections = 0;
  size_t m_open = 0;
  std::atomic<int> m_current{-1};
  std::atomic<bool> m_scriptSent{false};
};

}  // namespace testing_support
