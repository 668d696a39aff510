#include "tests/support/full_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/last_error.h"
#include "platform/sync/socket_wait.h"

namespace testing_support {

namespace {

// How long a connect that fills the queue may take before the queue counts as full.
constexpr DWORD kFillBoundMs = 2000;

// The state column of /proc/net/tcp for a socket whose SYN got no answer yet.
constexpr char kSynSent[] = "02";

// An address as /proc/net/tcp writes it: the hexadecimal of the address's 32-bit value in
// the machine's order, a colon and the port in hexadecimal.
std::string TableAddress(const sockaddr_in& address) {
  char text[32];
  std::snprintf(text, sizeof(text), "%08X:%04X", unsigned(address.sin_addr.s_addr), unsigned(ntohs(address.sin_port)));
  return text;
}

// The sockets of /proc/net/tcp ("sl local rem st ..." a line) in SYN-SENT whose remote end
// is `to`, but for those whose local end is one of `own`.
size_t SynSentTo(const sockaddr_in& to, const std::vector<std::string>& own) {
  const std::string remote = TableAddress(to);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, rem, state;
    if (!(fields >> slot >> local >> rem >> state) || rem != remote || state != kSynSent) continue;
    if (std::find(own.begin(), own.end(), local) == own.end()) ++count;
  }
  return count;
}

}  // namespace

FullListener::FullListener() : m_listener(platform::CreateTcpSocket()) {
  m_address.sin_family = AF_INET;
  m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(m_address);
  if (!m_listener.Valid() ||
      ::bind(m_listener.Get(), reinterpret_cast<const sockaddr*>(&m_address), sizeof(m_address)) != 0 ||
      ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&m_address), &size) != 0 ||
      ::listen(m_listener.Get(), 0) != 0)
    return;
  for (int i = 0; i < 4 && !m_full; ++i) {
    m_queued.emplace_back(platform::CreateTcpSocket());
    m_full = !platform::ConnectSocketWithin(m_queued.back().Get(), m_address, kFillBoundMs) &&
             platform::GetLastError() == platform::ERROR_TIMEOUT;
  }
  for (const platform::UniqueSocket& s : m_queued) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) m_own.push_back(TableAddress(local));
  }
}

size_t FullListener::UnansweredConnects() const { return SynSentTo(m_address, m_own); }

}  // namespace testing_support
