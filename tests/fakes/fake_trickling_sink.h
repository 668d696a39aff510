// A peer on 127.0.0.1 that reads slowly: every `step` it reads at most `bytesPerStep` bytes
// of each connection it holds, never answers, and keeps a connection until it has read it
// to its end or the other side resets it. It counts what it holds, so a test can see when a program gives up
// on a peer that moves too few bytes.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/fakes/loopback_listener.h"

namespace testing_support {

class FakeTricklingSink {
 public:
  FakeTricklingSink(size_t bytesPerStep, std::chrono::milliseconds step);
  ~FakeTricklingSink();
  FakeTricklingSink(const FakeTricklingSink&) = delete;
  FakeTricklingSink& operator=(const FakeTricklingSink&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  size_t Accepted() const;
  size_t Open() const;  // connections the other side has not closed yet
  size_t BytesRead() const;
  void Stop();

 private:
  void Run();

  const size_t m_bytesPerStep;
  const std::chrono::milliseconds m_step;
  LoopbackListener m_listener;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<int> m_connections;  // only the fake's thread changes it
  size_t m_accepted = 0;
  size_t m_bytesRead = 0;
};

}  // namespace testing_support
