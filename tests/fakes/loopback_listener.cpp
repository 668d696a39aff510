#include "tests/fakes/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

LoopbackListener::LoopbackListener() {
  // When the pipe cannot be made, m_wake stays {-1, -1}, so Wake returns at once.
  if (::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return;
  }
  // The address was bound with port 0, so getsockname is what reveals the port the kernel
  // assigned.
  m_port = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (m_listener >= 0) ::close(m_listener);
  for (int fd : m_wake) {
    if (fd >= 0) ::close(fd);
  }
}

void LoopbackListener::CloseListener() {
  if (m_listener >= 0) ::close(m_listener);
  m_listener = -1;
}

void LoopbackListener::Wake() {
  if (m_wake[1] < 0) return;
  char b = 1;
  while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
  }
}

bool LoopbackListener::Woken() const {
  pollfd p{m_wake[0], POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

int LoopbackListener::Accept() {
  for (;;) {
    // A negative time-out waits without limit. A failed accept4 is not fatal: the loop waits again
    // until a connection or a wake arrives.
    if (!WaitReadable(m_listener, std::chrono::milliseconds(-1))) return -1;
    int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
  }
}

bool LoopbackListener::WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  for (;;) {
    int rc = ::poll(p, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
    if (rc < 0 && errno == EINTR) continue;
    // rc 0 is a time-out. The wake is checked before fd, so a stop wins even when fd is readable
    // at the same moment.
    if (rc <= 0 || (p[1].revents & POLLIN)) return false;
    // POLLHUP and POLLERR count as readable, so the caller's next recv sees the end of the stream
    // or the error.
    return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

bool LoopbackListener::Pause(std::chrono::milliseconds time) {
  // A zero or negative time does not wait at all; it only reports whether a wake already happened.
  if (time.count() <= 0) return !Woken();
  pollfd p{m_wake[0], POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, static_cast<int>(time.count()));
    if (rc < 0 && errno == EINTR) continue;
    // rc 0 means the whole time passed without a wake. A readable pipe, or a poll failure other
    // than EINTR, returns false.
    return rc == 0;
  }
}

bool SendAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testing_support
