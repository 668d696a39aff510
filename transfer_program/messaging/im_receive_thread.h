// The receive thread: cuts the incoming stream into frames (im_frame.h) and hands each
// body to a sink (the dispatcher) on its own thread; a handler returns before the next
// frame is read.
//
//   1. While 8 bytes or fewer can be read, wait: up to 200 ms for the first byte (a plain
//      200 ms once the peer has closed), 10 ms at a time while a header is partly there.
//      A header is read only once a ninth byte is there.
//   2. Read the 8 header bytes. N = 0: nothing to hand on. The flag word is ignored.
//   3. N above kFrameMaxBodyBytes: the body is read and thrown away in bounded steps
//      (so the next frame is still found) and a debug line tells it.
//   4. Otherwise read the body in requests of the remaining bytes, at most 2048; nothing
//      there yet waits up to 50 ms for bytes and asks again. The peer closing, or a read
//      error other than "nothing yet", drops the frame.
//   5. Hand the body on.
// Every wait and every read step looks at the session's stop signal, so the thread ends
// soon after m_connected clears, also in the middle of a body.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>
#include <thread>

#include "platform/base/types.h"

class CImServerConnection;

// Where the receive loop reads: the connection (ConnectionFrameSource), or a stand-in.
class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  virtual bool Running() = 0;
  // Bytes readable without waiting; negative when the socket failed.
  virtual int Available() = 0;
  // Bytes read, 0 when the peer closed, negative on an error.
  virtual int Receive(void* buffer, size_t size) = 0;
  // After a negative Receive: true when there was only nothing to read yet.
  virtual bool ReceiveWouldBlock() = 0;
  // Up to timeoutMs for bytes to read; returns early when the session ends.
  virtual void WaitReadable(DWORD timeoutMs) = 0;
  // timeoutMs, or less when the session ends.
  virtual void Pause(DWORD timeoutMs) = 0;
};

// Takes one frame body; returns before the next frame is read.
class IFrameSink {
 public:
  virtual ~IFrameSink() = default;
  virtual void OnFrame(std::string_view body) = 0;
};

class ConnectionFrameSource : public IFrameSource {
 public:
  explicit ConnectionFrameSource(CImServerConnection& connection) : m_connection(connection) {}
  bool Running() override;
  int Available() override;
  int Receive(void* buffer, size_t size) override;
  bool ReceiveWouldBlock() override;
  void WaitReadable(DWORD timeoutMs) override;
  void Pause(DWORD timeoutMs) override;

 private:
  CImServerConnection& m_connection;
};

// The loop above, until the source stops running.
void ReceiveFrames(IFrameSource& source, IFrameSink& sink);

// Switches the connection's socket to non-blocking mode and runs the loop on it.
void tcp_receive_thread(CImServerConnection& connection, IFrameSink& sink);

// The session's receive thread. The owner clears the connection's m_connected before it
// joins (the thread ends only then), and never joins from the thread itself.
class CImReceiveThread {
 public:
  CImReceiveThread() = default;
  ~CImReceiveThread();  // joins
  CImReceiveThread(const CImReceiveThread&) = delete;
  CImReceiveThread& operator=(const CImReceiveThread&) = delete;

  // Starts tcp_receive_thread; false when a thread is still there (join it first).
  bool StartReceiveThread(CImServerConnection& connection, IFrameSink& sink);
  bool Joinable() const { return m_thread.joinable(); }
  // True on the receive thread itself.
  bool IsCurrentThread() const;
  // Waits for the thread's end; nothing when there is none or when called on it.
  void Join();

 private:
  std::thread m_thread;
  std::atomic<std::thread::id> m_id{};
};
