// What the loopback fakes share: a listening TCP socket on 127.0.0.1 with an ephemeral
// port, a wake pipe that stops the fake's thread, and waits that the pipe interrupts.
#pragma once

#include <chrono>
#include <string>

namespace testing_support {

class LoopbackListener {
 public:
  LoopbackListener();  // listening when constructed; Port() is 0 when that failed
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned short Port() const { return m_port; }
  int Socket() const { return m_listener; }
  int WakeDescriptor() const { return m_wake[0]; }  // readable once woken
  // Closes the listening socket: new connections are refused from then on. Only the
  // thread that accepts may call it.
  void CloseListener();
  // Wakes every wait below for good (the owner then joins its thread).
  void Wake();
  bool Woken() const;

  // A new connection (close-on-exec), or -1 once woken.
  int Accept();
  // True when fd is readable (or closed by its peer); false on time-out or once woken.
  // A negative time-out waits without limit.
  bool WaitReadable(int fd, std::chrono::milliseconds timeout);
  // Waits for the time to pass; false when woken first.
  bool Pause(std::chrono::milliseconds time);

 private:
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  unsigned short m_port = 0;
};

// Sends everything (without SIGPIPE); false when the peer is gone.
bool SendAllTo(int fd, const char* data, size_t size);

}  // namespace testing_support
