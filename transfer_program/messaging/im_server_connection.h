// The one TCP connection to the messaging service (frames: im_frame.h).
//
// The login thread opens it and writes the login frame; after a successful login the
// receive thread owns the reading side until the session closes. Frames are written from
// several threads (login, receive thread handlers, keep-alive and fetch timers, chat
// windows), all through WriteFrame: a writer holds m_lock from the first header byte to
// the last body byte, so frames never interleave. Nothing else takes m_lock for long.
//
// Socket rules: every socket has SO_KEEPALIVE and a 1 s send time-out (so that a send to
// a stalled peer comes back to the 5 s budget of send_data instead of blocking for good);
// a connect gives up after 10 s, or at once when its caller stops, and a failed socket is closed at once; tcp_close shuts the
// socket down before it closes it, which also wakes a writer that waits for room.
//
// m_connected is the session's stop signal: the receive and login threads run while it
// is set. It is read without the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/net/socket.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/thread_event.h"

// What a frame writer does when a part of the frame took too long (send_data gave -2).
enum class SlowWrite {
  StopsFrame,       // tcp_send_json, the login frame: the rest of the frame is not written
  CountsAsWritten,  // tcp_exit, the keep-alive: only a failed send (-1) stops the frame
};

class CImServerConnection {
 public:
  // send_data: more than this many whole seconds since the call began gives -2.
  static constexpr DWORD kSlowSendSeconds = 5;
  static constexpr DWORD kConnectTimeoutMs = 10000;

  CImServerConnection();
  ~CImServerConnection();
  CImServerConnection(const CImServerConnection&) = delete;
  CImServerConnection& operator=(const CImServerConnection&) = delete;

  // Host and port from the configuration unit: the host resolved to a dotted address
  // (kept from before, with its name, when it does not resolve), the port as atoi reads
  // it. Clears m_connected.
  void tcp_load_server();
  // Loads the server and connects a new socket; the previous one is closed. The connect
  // ends at its bound, or as soon as `stopAsked` says so (none: no stop). Callers test
  // Connected().
  void tcp_connect(const std::function<bool()>& stopAsked = {});
  bool tcp_set_nonblocking(bool on);
  // Bytes that can be read without waiting; -1 when the socket failed or is closed.
  int tcp_available();
  // One recv: bytes read, 0 when the peer closed, -1 on an error or when a non-blocking
  // socket has nothing yet (SocketCallWouldBlock tells which).
  int tcp_recv(void* buffer, size_t size);
  // Writes every byte: 0; -1 when a send failed; -2 when, after a send, more than five
  // whole seconds have passed since the call began (also when that send finished the
  // data). A full send buffer waits for room within that budget.
  int send_data(const void* bytes, size_t count);
  // Header (length = body.size(), flag 0) and body with three send_data calls under
  // m_lock. 0 written; -1 or -2 of the part that stopped the frame; with
  // CountsAsWritten, -2 when a part was slow but every part went out.
  int WriteFrame(std::string_view body, SlowWrite policy);
  // A frame of the text, stopping at -1 or -2.
  int tcp_send_json(std::string_view text) { return WriteFrame(text, SlowWrite::StopsFrame); }
  // The logout frame [{"fn":11}]; -2 counts as written.
  void tcp_exit();
  // The keep-alive frame [{"fn":10}]; -2 counts as written. -1 when the connection is lost.
  int WriteKeepAlive();
  // SO_KEEPALIVE from `on`, once per socket: nothing after it succeeded on this socket.
  void tcp_heartbeat(bool on);
  // Nothing without a socket. Otherwise clears m_connected, pauses (500 ms unless set
  // otherwise), shuts the socket down and closes it.
  void tcp_close();

  bool Connected() const { return m_connected.load(std::memory_order_acquire); }
  // Ends the session's threads: they see it at their next check, and the receive thread
  // also wakes from its waits. True when it was set: of several callers, one is told.
  bool ClearConnected();
  bool KeepAliveSet() const { return m_keepAliveSet.load(); }
  platform::SOCKET Socket() const { return m_socket.load(); }
  std::string ServerIp() const;
  // The configured name that ServerIp was resolved from.
  std::string ServerHost() const;
  int32_t Port() const { return m_port.load(); }

  // Receive-side waits: up to timeoutMs for bytes to read, and a plain pause; both end
  // early once m_connected clears.
  void WaitReadable(DWORD timeoutMs);
  void Pause(DWORD timeoutMs);

  // The pause of tcp_close (500 ms; tests set 0).
  void SetClosePause(DWORD ms) { m_closePauseMs = ms; }

 private:
  int SendOn(platform::SOCKET s, const void* bytes, size_t count);
  int SendPart(platform::SOCKET s, const void* bytes, size_t count, SlowWrite policy, int* worst);

  std::atomic<platform::SOCKET> m_socket{platform::INVALID_SOCKET};
  std::atomic<int32_t> m_port{0};
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_keepAliveSet{false};
  std::string m_serverIp;    // under m_addressLock
  std::string m_serverHost;  // under m_addressLock
  mutable platform::CriticalSection m_addressLock;
  platform::CriticalSection m_lock;  // one frame at a time
  platform::Event m_stopped{true, true};  // set while not connected
  std::atomic<DWORD> m_closePauseMs{500};
};
