// A loopback listener whose accept queue is full: the kernel drops the handshake of every
// further connect, so a connect to it gets no answer and goes on until its bound or a stop
// ends it (a silent server, without a firewall).
#pragma once

#include <netinet/in.h>

#include <vector>

#include "platform/net/socket.h"

namespace testing_support {

class FullListener {
 public:
  // Fills the queue (a few seconds at most); Valid() is false when it never filled.
  FullListener();

  bool Valid() const { return m_full; }
  const sockaddr_in& Address() const { return m_address; }
  unsigned short Port() const { return ntohs(m_address.sin_port); }

 private:
  platform::UniqueSocket m_listener;
  sockaddr_in m_address{};
  std::vector<platform::UniqueSocket> m_queued;  // the connects that fill the queue
  bool m_full = false;
};

}  // namespace testing_support
