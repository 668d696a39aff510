#include "tests/fakes/announcing_phones.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/fakes/fake_lan_phone.h"

namespace testing_support {

namespace {

int UdpFrom(const std::string& address) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void SendTo(int s, uint16_t port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace

AnnouncingPhones::AnnouncingPhones(uint16_t port, int count, int firstHost, int intervalMs, const std::string& mac)
    : m_port(port), m_firstHost(firstHost), m_intervalMs(intervalMs) {
  m_ready = true;
  for (int i = 0; i < count; ++i) {
    const int s = UdpFrom(Address(i));
    m_ready = m_ready && s >= 0;
    m_sockets.push_back(s);
    char own[32];
    std::snprintf(own, sizeof(own), "AA-00-00-00-00-%02X", i);
    m_texts.push_back(FakeLanPhone::Announcement({{"deviceName", Name(i)},
                                                  {"ipAddress", Address(i)},
                                                  {"deviceState", "Add"},
                                                  {"macsAddress", mac.empty() ? std::string(own) : mac},
                                                  {"port", std::to_string(port)},
                                                  {"deviceType", "Android"}}));
  }
  m_thread = std::thread([this] { Run(); });
}

AnnouncingPhones::~AnnouncingPhones() {
  m_stop = true;
  m_thread.join();
  for (int s : m_sockets) {
    if (s >= 0) ::close(s);
  }
}

std::string AnnouncingPhones::Address(int i) const { return "127.0.0." + std::to_string(m_firstHost + i); }

void AnnouncingPhones::Run() {
  const auto step = std::chrono::milliseconds(m_intervalMs) / std::max<size_t>(m_sockets.size(), 1);
  auto next = std::chrono::steady_clock::now();
  while (!m_stop.load()) {
    for (size_t i = 0; i < m_sockets.size() && !m_stop.load(); ++i) {
      if (m_sockets[i] >= 0) SendTo(m_sockets[i], m_port, m_texts[i]);
      next += step;
      std::this_thread::sleep_until(next);
    }
  }
}

DatagramFlood::DatagramFlood(uint16_t port, const std::string& from, std::string text, int burst) {
  m_socket = UdpFrom(from);
  if (m_socket < 0) return;
  m_thread = std::thread([this, port, text = std::move(text), burst] {
    while (!m_stop.load()) {
      for (int i = 0; i < burst; ++i) SendTo(m_socket, port, text);
      m_sent += uint64_t(burst);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
}

DatagramFlood::~DatagramFlood() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_socket >= 0) ::close(m_socket);
}

}  // namespace testing_support
