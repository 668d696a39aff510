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

// The result of sendto is ignored; a failed datagram is simply not repeated until its next turn.
void SendTo(int s, uint16_t port, const std::string& text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace

// A phone whose socket failed is kept as -1 so that index i still matches Address(i) and Name(i);
// Run skips it and Ready reports false.
AnnouncingPhones::AnnouncingPhones(uint16_t port, int count, int firstHost, int intervalMs, const std::string& mac,
                                   int macsEach)
    : m_port(port), m_firstHost(firstHost), m_intervalMs(intervalMs) {
  m_ready = true;
  for (int i = 0; i < count; ++i) {
    const int s = UdpFrom(Address(i));
    m_ready = m_ready && s >= 0;
    m_sockets.push_back(s);
    std::vector<std::string> texts;
    // At least one text per phone, even when macsEach is 0 or negative.
    for (int k = 0; k < std::max(macsEach, 1); ++k) {
      char own[32];
      // For i = 300 with one MAC per phone: (300 / 256) & 0xFF = 1 and 300 % 256 = 44, giving
      // AA-00-00-00-01-2C.
      std::snprintf(own, sizeof(own), "AA-%02X-00-00-%02X-%02X", macsEach > 1 ? k : 0, (i / 256) & 0xFF, i % 256);
      texts.push_back(FakeLanPhone::Announcement({{"deviceName", Name(i)},
                                                  {"ipAddress", Address(i)},
                                                  {"deviceState", "Add"},
                                                  {"macsAddress", mac.empty() || macsEach > 1 ? std::string(own) : mac},
                                                  {"port", std::to_string(port)},
                                                  {"deviceType", "Android"}}));
    }
    m_texts.push_back(std::move(texts));
  }
  // Started last, because Run reads m_sockets and m_texts unlocked.
  m_thread = std::thread([this] { Run(); });
}

// Run checks m_stop before every send, so the join waits at most one step's sleep.
AnnouncingPhones::~AnnouncingPhones() {
  m_stop = true;
  m_thread.join();
  for (int s : m_sockets) {
    if (s >= 0) ::close(s);
  }
}

std::string AnnouncingPhones::Address(int i) const {
  const int host = m_firstHost + i;
  if (host < 255) return "127.0.0." + std::to_string(host);
  return "127.0." + std::to_string(1 + (host - 255) / 250) + "." + std::to_string(1 + (host - 255) % 250);
}

void AnnouncingPhones::Run() {
  // Spreads the phones evenly across the interval: 1000 ms with 4 phones gives a 250 ms step, so
  // each phone sends once per 1000 ms. The division truncates, so 3 phones give 333 ms steps.
  const auto step = std::chrono::milliseconds(m_intervalMs) / std::max<size_t>(m_sockets.size(), 1);
  // Sleeping until an accumulated deadline keeps send time from adding drift; a late sender
  // catches up without sleeping.
  auto next = std::chrono::steady_clock::now();
  for (size_t round = 0; !m_stop.load(); ++round) {
    for (size_t i = 0; i < m_sockets.size() && !m_stop.load(); ++i) {
      // `round` walks through a phone's texts in turn, one MAC per round.
      if (m_sockets[i] >= 0) SendTo(m_sockets[i], m_port, m_texts[i][round % m_texts[i].size()]);
      next += step;
      std::this_thread::sleep_until(next);
    }
  }
}

// One text, repeated in bursts 1 ms apart.
DatagramFlood::DatagramFlood(uint16_t port, const std::string& from, std::string text, int burst)
    : DatagramFlood(port, from, std::vector<std::string>{std::move(text)}, burst, 1) {}

// Without a socket or texts no thread is started; Ready reports false and the destructor skips the
// join.
DatagramFlood::DatagramFlood(uint16_t port, const std::string& from, std::vector<std::string> texts, int burst,
                             int pauseMs) {
  m_socket = UdpFrom(from);
  if (m_socket < 0 || texts.empty()) return;
  // The thread owns the texts, moved into its lambda.
  m_thread = std::thread([this, port, texts = std::move(texts), burst, pauseMs] {
    size_t next = 0;
    while (!m_stop.load()) {
      // `next` carries across bursts, so with several texts the rotation continues rather than
      // restarting.
      for (int i = 0; i < burst; ++i) SendTo(m_socket, port, texts[next++ % texts.size()]);
      // Counts attempted sends, not deliveries.
      m_sent += uint64_t(burst);
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  });
}

DatagramFlood::~DatagramFlood() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_socket >= 0) ::close(m_socket);
}

}  // namespace testing_support
