/*
 * Thin POSIX wrappers behind the SOCKET, INVALID_SOCKET and SOCKET_ERROR names; each failing call
 * records errno as the last error before returning false, INVALID_SOCKET or SOCKET_ERROR. Sends
 * and receives retry when a signal interrupts them. Sends pass MSG_NOSIGNAL, so a closed peer
 * yields an error instead of SIGPIPE. SendSocketNoWait, SendAll and ReceiveSocket cap what one
 * call passes to the kernel at 1 GiB (1 << 30), so the byte count fits the int result. All waits
 * go through one poll helper that maps its outcome to WaitResult.
 */
#include "platform/net/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// Uses the reentrant lookup into a local buffer; when the lookup fails or finds no entry, it falls
// back to IPPROTO_TCP.
int TcpProtocolNumber() {
  protoent entry{};
  protoent* found = nullptr;
  char buffer[1024];
  if (::getprotobyname_r("tcp", &entry, buffer, sizeof(buffer), &found) == 0 && found) return found->p_proto;
  return IPPROTO_TCP;
}

// The kernel doubles a size it is given (room for its bookkeeping) and reports the doubled
// one, so half of what it reports is what a set of that size would give.
bool RaiseSocketBuffer(SOCKET s, int option, DWORD bytes) {
  int have = 0;
  socklen_t length = sizeof(have);
  if (::getsockopt(s, SOL_SOCKET, option, &have, &length) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Worked example: asking for 65536 when the kernel reports 262144 gives 131072 >= 65536, so
  // nothing is set. A negative report skips the comparison and the size is set.
  if (have >= 0 && static_cast<DWORD>(have) / 2 >= bytes) return true;
  const int value = static_cast<int>(bytes);
  if (::setsockopt(s, SOL_SOCKET, option, &value, sizeof(value)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace

SOCKET CreateTcpSocket() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, TcpProtocolNumber());
  if (s < 0) {
    SetLastErrorFromErrno();
    return INVALID_SOCKET;
  }
  return s;
}

void CloseSocket(SOCKET s) {
  if (s != INVALID_SOCKET) ::close(s);
}

void ShutdownSocket(SOCKET s) {
  if (s != INVALID_SOCKET) ::shutdown(s, SHUT_RDWR);
}

bool SetSocketKeepAlive(SOCKET s, bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetSocketNonBlocking(SOCKET s, bool on) {
  const int flags = ::fcntl(s, F_GETFL);
  if (flags < 0 || ::fcntl(s, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetSocketSendTimeout(SOCKET s, DWORD timeoutMs) {
  timeval tv{};
  // Splits the time-out into seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetSocketNoDelay(SOCKET s, bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetSocketReceiveLowMark(SOCKET s, int bytes) {
  if (::setsockopt(s, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof(bytes)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool RaiseSocketReceiveBuffer(SOCKET s, DWORD bytes) { return RaiseSocketBuffer(s, SO_RCVBUF, bytes); }

bool RaiseSocketSendBuffer(SOCKET s, DWORD bytes) { return RaiseSocketBuffer(s, SO_SNDBUF, bytes); }

int SendSocket(SOCKET s, const void* data, size_t size) {
  ssize_t n;
  do {
    n = ::send(s, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int SendSocketNoWait(SOCKET s, const void* data, size_t size) {
  // Sends at most 1 GiB per call so the count fits the int return; the caller sends the rest
  // afterwards.
  if (size > (1u << 30)) size = 1u << 30;
  ssize_t n;
  do {
    n = ::send(s, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // errno is saved and restored around recording the last error, so that SocketCallWouldBlock,
    // which reads errno, still sees this send's cause.
    const int error = errno;
    SetLastErrorFromErrno();
    errno = error;
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

bool SendAll(SOCKET s, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // Each chunk is capped at 1 GiB so SendSocket's int count cannot overflow. A partial send
    // advances the pointer by what went out and the loop continues.
    size_t chunk = size > (1u << 30) ? (1u << 30) : size;
    int n = SendSocket(s, p, chunk);
    // A count of zero also ends the loop as a failure, so a send that makes no progress does not
    // loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ReceiveSocket(SOCKET s, void* buffer, size_t size) {
  if (size > (1u << 30)) size = 1u << 30;
  ssize_t n;
  do {
    n = ::recv(s, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int SocketBytesAvailable(SOCKET s) {
  int n = 0;
  if (::ioctl(s, FIONREAD, &n) != 0) {
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
  }
  return n;
}

// Reads errno directly, so it must be called right after the failed call, before anything else on
// this thread can overwrite errno.
bool SocketCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

namespace {

// Retries on EINTR with the full time-out again; a negative timeoutMs waits forever. Ready means
// poll reported some event, and poll reports POLLERR, POLLHUP and POLLNVAL even when they were not
// asked for, so a failed or closed socket also returns Ready.
WaitResult WaitSocket(SOCKET s, short events, int timeoutMs, short* revents = nullptr) {
  pollfd p{s, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    SetLastErrorFromErrno();
    return WaitResult::Failed;
  }
  if (revents) *revents = p.revents;
  return rc == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

}  // namespace

WaitResult WaitSocketReadable(SOCKET s, int timeoutMs) { return WaitSocket(s, POLLIN, timeoutMs); }

WaitResult WaitSocketWritable(SOCKET s, int timeoutMs) { return WaitSocket(s, POLLOUT, timeoutMs); }

WaitResult WaitSocketReadableOrHangUp(SOCKET s, int timeoutMs, bool* hungUp) {
  short revents = 0;
  const WaitResult result = WaitSocket(s, POLLIN | POLLRDHUP, timeoutMs, &revents);
  *hungUp = result == WaitResult::Ready && (revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
  return result;
}

}  // namespace platform
