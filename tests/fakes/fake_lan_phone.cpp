#include "tests/fakes/fake_lan_phone.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

constexpr const char* kPhoneAddress = "127.0.0.2";

int BoundUdpSocket(const char* address, uint16_t port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // Both options are set on every socket before bind; SO_REUSEADDR relaxes the conflict check when
  // another socket already uses the same port.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address, &a.sin_addr) != 1 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool SendToPc(int s, uint16_t port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::sendto(s, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(text.size());
}

}  // namespace

FakeLanPhone::FakeLanPhone(uint16_t port) : m_port(port) {
  if (::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_listen = BoundUdpSocket("127.255.255.255", port);
  m_send = BoundUdpSocket(kPhoneAddress, port);
  m_other = BoundUdpSocket(kPhoneAddress, 0);
  // The thread starts only when all three sockets exist; otherwise Ready() is false and nothing is
  // heard.
  if (Ready()) m_thread = std::thread([this] { Listen(); });
}

FakeLanPhone::~FakeLanPhone() {
  if (m_wake[1] >= 0) {
    char b = 1;
    while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
  if (m_thread.joinable()) m_thread.join();
  // Descriptors are closed only after the join, so the listening thread never polls a closed one.
  for (int fd : {m_listen, m_send, m_other, m_wake[0], m_wake[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void FakeLanPhone::Listen() {
  for (;;) {
    pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the thread.
    if (p[1].revents) return;
    // A datagram longer than 2048 bytes is cut to that length, since a UDP receive truncates.
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t n = ::recvfrom(m_listen, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    if (std::string(source) == kPhoneAddress) continue;
    std::lock_guard<std::mutex> hold(m_lock);
    m_heard.push_back({source, ntohs(from.sin_port), std::string(buffer, static_cast<size_t>(n))});
  }
}

bool FakeLanPhone::Announce(const std::string& text) { return SendToPc(m_send, m_port, text); }

bool FakeLanPhone::AnnounceFromOtherPort(const std::string& text) { return SendToPc(m_other, m_port, text); }

bool FakeLanPhone::AnnounceFromPort(uint16_t port, const std::string& text) {
  const int s = BoundUdpSocket(kPhoneAddress, port);
  if (s < 0) return false;
  // The socket lives only for this one datagram.
  const bool sent = SendToPc(s, m_port, text);
  ::close(s);
  return sent;
}

std::vector<HeardDatagram> FakeLanPhone::Heard() {
  std::lock_guard<std::mutex> hold(m_lock);
  // Returns a copy, so the caller can inspect it while the thread keeps appending.
  return m_heard;
}

// Values are inserted verbatim, without XML escaping, and keys outside the fixed list are ignored;
// for example, port 8080 and deviceName x yield <deviceName>x</deviceName><port>8080</port> inside
// <device>, after the declaration.
std::string FakeLanPhone::Announcement(const std::map<std::string, std::string>& fields) {
  static const char* const kOrder[] = {"deviceName", "ipAddress", "deviceState", "macsAddress", "port",
                                       "deviceType", "username", "deviceid", "server"};
  std::string text = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><device>";
  for (const char* name : kOrder) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    text.append("<").append(name).append(">").append(it->second).append("</").append(name).append(">");
  }
  return text + "</device>";
}

uint16_t FakeLanPhone::FreeUdpPort() {
  int s = BoundUdpSocket("0.0.0.0", 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  uint16_t port = 0;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace testing_support
