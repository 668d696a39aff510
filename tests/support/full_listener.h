// A loopback listener whose accept queue is full: the kernel drops the handshake of every
// further connect, so a connect to it gets no answer and goes on until its bound or a stop
// ends it (a silent server, without a firewall). The kernel's table of TCP sockets tells
// how many connects to it wait for an answer, so a test knows that one is under way.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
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
  // The connects to it that wait for an answer now, besides those that filled the queue
  // (sockets of this machine in SYN-SENT towards its address); a connect's socket leaves
  // the count when it is closed.
  size_t UnansweredConnects() const;

 private:
  platform::UniqueSocket m_listener;
  sockaddr_in m_address{};
  std::vector<platform::UniqueSocket> m_queued;  // the connects that fill the queue
  bool m_full = false;
  std::vector<std::string> m_own;  // the fill's local ends, as the kernel's table writes them
};

}  // namespace testing_support
