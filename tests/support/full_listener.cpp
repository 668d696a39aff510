#include "tests/support/full_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "platform/base/last_error.h"
#include "platform/sync/socket_wait.h"

namespace testing_support {

namespace {

// How long a connect that fills the queue may take before the queue counts as full.
constexpr DWORD kFillBoundMs = 2000;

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
}

}  // namespace testing_support
