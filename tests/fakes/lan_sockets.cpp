/*
 * Thin wrappers over the POSIX socket calls that the fake LAN phone uses. Address builds an IPv4
 * sockaddr_in in network byte order. ListenOn and ConnectFrom each return a TCP descriptor, or -1
 * after closing the socket when bind, listen or connect fails. SendAll keeps sending until the
 * whole buffer is written.
 */
#include "tests/fakes/lan_sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support::lan_sockets {

sockaddr_in Address(const std::string& dotted, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, dotted.c_str(), &a.sin_addr);
  return a;
}

int ListenOn(const char* address, uint16_t port, bool reuse) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int on = 1;
  if (reuse) ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a = Address(address, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, 8) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int ConnectFrom(const std::string& from, uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in local = Address(from, 0);
  sockaddr_in to = Address("127.0.0.1", port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // EINTR is retried above; any other error, or a send of zero bytes, returns false.
    if (n <= 0) return false;
    // Partial sends are resumed: for 10 bytes where send returns 4, the next call sends the
    // remaining 6.
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace testing_support::lan_sockets
