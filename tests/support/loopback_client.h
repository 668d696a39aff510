// A plain TCP client of a fake on 127.0.0.1, for the fakes' own tests: bytes go out as
// given and come back as read, with no framing of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/thread_sync.h"

namespace testing_support {

// A connected socket to 127.0.0.1:port, which the caller closes; -1 on failure.
inline int ConnectLoopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class LoopbackClient {
 public:
  explicit LoopbackClient(unsigned short port) : m_fd(ConnectLoopback(port)), m_connected(m_fd >= 0) {}
  ~LoopbackClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connected() const { return m_connected; }
  bool Send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Reads until `count` bytes arrived, the peer closed (then *closed is set) or the
  // patience ran out; the number of reads that delivered bytes goes to *reads.
  std::string Read(size_t count, int* reads = nullptr, bool* closed = nullptr) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (data.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) break;
      char b[4096];
      const ssize_t n = ::recv(m_fd, b, sizeof(b), 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      if (reads) ++*reads;
      data.append(b, size_t(n));
    }
    return data;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

}  // namespace testing_support
