// The UDP socket of LAN discovery: one per process part, shared by its announcer and its
// scanner. It is bound to 0.0.0.0 so that broadcasts and unicast announcements reach the
// same socket (two sockets sharing a port with address reuse split unicast between them);
// IP_PKTINFO keeps it to one adapter: datagrams that arrive on another interface are
// skipped, and sends leave from the adapter's address.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"
#include "platform/net/socket.h"

namespace platform {

enum class DiscoveryStep { Opened, SocketFailed, ReuseFailed, BroadcastFailed, TimeoutFailed, PacketInfoFailed, BindFailed };

class DiscoverySocket {
 public:
  DiscoverySocket() = default;
  ~DiscoverySocket() { Close(); }
  DiscoverySocket(const DiscoverySocket&) = delete;
  DiscoverySocket& operator=(const DiscoverySocket&) = delete;

  // Binds 0.0.0.0:port with SO_REUSEADDR, SO_BROADCAST, the receive and send time-outs
  // and IP_PKTINFO. `ifindex` (0: any) and `source` name the adapter. The step that failed
  // is returned, with errno in the last error.
  DiscoveryStep Open(uint16_t port, int ifindex, in_addr source, DWORD timeoutMs);
  void Close();
  bool IsOpen() const { return m_s.Valid(); }

  // Bytes sent from the adapter's address, or SOCKET_ERROR.
  int SendTo(const sockaddr_in& destination, const void* data, size_t size);

  enum : int { kTimedOut = -2, kOtherInterface = -3, kShutDown = -4 };
  // One datagram: its length as received (a longer one is cut to `size`), kTimedOut,
  // kOtherInterface (dropped), kShutDown once ShutdownReceive ran, or SOCKET_ERROR.
  int ReceiveFrom(void* buffer, size_t size, sockaddr_in* from);

  // Wakes a thread blocked in ReceiveFrom for good; sends keep working.
  void ShutdownReceive();

 private:
  UniqueSocket m_s;
  int m_ifindex = 0;
  in_addr m_source{};
};

}  // namespace platform
