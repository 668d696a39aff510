// TCP sockets: close-on-exec descriptors, sends that never raise SIGPIPE, waits by poll.
#pragma once

#include <netinet/in.h>

#include <cstddef>

#include "platform/base/types.h"

namespace platform {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// A TCP stream socket (protocol looked up by the name "tcp"); INVALID_SOCKET on failure,
// with the last error set.
SOCKET CreateTcpSocket();
// Closes a valid socket; INVALID_SOCKET is ignored.
void CloseSocket(SOCKET s);
// Shuts both directions of a valid socket, so that a thread blocked in its connect, recv,
// send or wait returns; the descriptor stays open for its owner to close.
void ShutdownSocket(SOCKET s);
bool SetSocketKeepAlive(SOCKET s, bool on);
// O_NONBLOCK on or off.
bool SetSocketNonBlocking(SOCKET s, bool on);
// SO_SNDTIMEO: a blocking send that waited this long returns what it sent, or fails as
// a would-block send.
bool SetSocketSendTimeout(SOCKET s, DWORD timeoutMs);
// TCP_NODELAY: small sends go out at once instead of waiting for the peer's ack.
bool SetSocketNoDelay(SOCKET s, bool on);
// SO_RCVLOWAT: a wait for readable bytes ends only when this many are there (or the
// connection ended).
bool SetSocketReceiveLowMark(SOCKET s, int bytes);
// SO_RCVBUF / SO_SNDBUF of at least `bytes`, never less than the connection has: a buffer
// already as large (the kernel's own, or one it grew) is kept as it is, since a smaller one
// narrows the window for everything that follows. False with the last error when the size
// cannot be read or set.
bool RaiseSocketReceiveBuffer(SOCKET s, DWORD bytes);
bool RaiseSocketSendBuffer(SOCKET s, DWORD bytes);
// Bytes sent (possibly fewer than asked), or SOCKET_ERROR.
int SendSocket(SOCKET s, const void* data, size_t size);
// As SendSocket, but never waits for room: SOCKET_ERROR with SocketCallWouldBlock() when
// the socket's send queue is full.
int SendSocketNoWait(SOCKET s, const void* data, size_t size);
// Sends everything or fails.
bool SendAll(SOCKET s, const void* data, size_t size);
// Bytes received, 0 when the peer closed, or SOCKET_ERROR.
int ReceiveSocket(SOCKET s, void* buffer, size_t size);
// The bytes that can be read without waiting (FIONREAD), or SOCKET_ERROR.
int SocketBytesAvailable(SOCKET s);
// True when the last failed send or receive of this thread failed only because a
// non-blocking socket had no room or no data (EAGAIN).
bool SocketCallWouldBlock();

enum class WaitResult { Ready, TimedOut, Failed };
// Waits until the socket is readable (or closed by the peer); a negative time-out waits forever.
WaitResult WaitSocketReadable(SOCKET s, int timeoutMs);
// Waits until a send would not block (or the socket failed).
WaitResult WaitSocketWritable(SOCKET s, int timeoutMs);
// Waits as WaitSocketReadable, and also wakes when the peer shut its sending side while
// bytes are still unread; *hungUp then tells that the peer shut down, hung up or failed.
WaitResult WaitSocketReadableOrHangUp(SOCKET s, int timeoutMs, bool* hungUp);

// Owns one socket and closes it.
class UniqueSocket {
 public:
  UniqueSocket() = default;
  explicit UniqueSocket(SOCKET s) : m_s(s) {}
  ~UniqueSocket() { CloseSocket(m_s); }
  UniqueSocket(UniqueSocket&& o) noexcept : m_s(o.Release()) {}
  UniqueSocket& operator=(UniqueSocket&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;

  SOCKET Get() const { return m_s; }
  bool Valid() const { return m_s != INVALID_SOCKET; }
  SOCKET Release() {
    SOCKET s = m_s;
    m_s = INVALID_SOCKET;
    return s;
  }
  void Reset(SOCKET s = INVALID_SOCKET) {
    CloseSocket(m_s);
    m_s = s;
  }

 private:
  SOCKET m_s = INVALID_SOCKET;
};

}  // namespace platform
