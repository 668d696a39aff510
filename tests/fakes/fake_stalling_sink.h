// A peer on 127.0.0.1 that accepts every connection and then stops: it reads at most
// `readLimit` bytes of each (0: never reads), never answers and keeps the connection open
// until the other side closes or resets it. It counts what it holds, so a test can see
// how many connections a program keeps at once against a peer that does not read.
#pragma once

#include <mutex>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

class FakeStallingSink {
 public:
  explicit FakeStallingSink(size_t readLimit = 0);
  ~FakeStallingSink();
  FakeStallingSink(const FakeStallingSink&) = delete;
  FakeStallingSink& operator=(const FakeStallingSink&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  size_t Accepted() const;  // connections taken so far
  size_t Open() const;      // connections the other side has not closed yet
  size_t MostOpen() const;  // the largest Open() seen
  size_t BytesRead() const;
  void Stop();

 private:
  struct Connection {
    int fd = -1;
    size_t read = 0;
  };
  void Run();

  const size_t m_readLimit;
  LoopbackListener m_listener;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Connection> m_connections;  // only the fake's thread changes it
  size_t m_accepted = 0;
  size_t m_mostOpen = 0;
  size_t m_bytesRead = 0;
};

}  // namespace testing_support
