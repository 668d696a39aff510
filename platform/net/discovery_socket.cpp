/*
 * Opens, configures and binds the discovery UDP socket, then sends and receives datagrams with
 * IP_PKTINFO control data that ties them to one adapter. Open first closes any earlier socket,
 * then builds the new one in a local handle. It stores the handle, adapter index and source
 * address only after every option and the bind succeed. SendTo attaches the adapter's index and
 * source address to each datagram. ReceiveFrom reads the arrival interface from the same control
 * message and filters on it. ShutdownReceive ends a blocked ReceiveFrom, which then returns
 * kShutDown.
 */
#include "platform/net/discovery_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// Copies errno into the last error, so each failing step of Open carries its cause.
bool SetOption(int s, int level, int name, const void* value, socklen_t size) {
  if (::setsockopt(s, level, name, value, size) == 0) return true;
  SetLastErrorFromErrno();
  return false;
}

}  // namespace

DiscoveryStep DiscoverySocket::Open(uint16_t port, int ifindex, in_addr source, DWORD timeoutMs) {
  // Reopening releases the previous socket and resets the adapter before anything new is set up.
  Close();
  UniqueSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!s.Valid()) {
    SetLastErrorFromErrno();
    return DiscoveryStep::SocketFailed;
  }
  const int on = 1;
  if (!SetOption(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on))) return DiscoveryStep::ReuseFailed;
  if (!SetOption(s.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on))) return DiscoveryStep::BroadcastFailed;
  timeval tv{};
  // For example, 2500 ms becomes tv_sec 2 and tv_usec 500000. A timeoutMs of 0 gives a zero
  // timeval, which means no time-out.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  if (!SetOption(s.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) ||
      !SetOption(s.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)))
    return DiscoveryStep::TimeoutFailed;
  // Without this option, recvmsg delivers no in_pktinfo, and ReceiveFrom could not tell which
  // interface a datagram came in on.
  if (!SetOption(s.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof(on))) return DiscoveryStep::PacketInfoFailed;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    SetLastErrorFromErrno();
    return DiscoveryStep::BindFailed;
  }
  // The members are set only here, after the bind, so any earlier failure leaves the object
  // closed.
  m_s = std::move(s);
  m_ifindex = ifindex;
  m_source = source;
  return DiscoveryStep::Opened;
}

void DiscoverySocket::Close() {
  m_s.Reset();
  m_ifindex = 0;
  m_source = in_addr{};
}

int DiscoverySocket::SendTo(const sockaddr_in& destination, const void* data, size_t size) {
  iovec iov{const_cast<void*>(data), size};
  // There is room for exactly one in_pktinfo message, aligned for cmsghdr as the CMSG macros
  // require.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&destination);
  msg.msg_namelen = sizeof(destination);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // An index of 0 leaves the choice of interface to routing. ipi_spec_dst sets the datagram's
  // source address.
  info.ipi_ifindex = m_ifindex;
  info.ipi_spec_dst = m_source;
  std::memcpy(CMSG_DATA(c), &info, sizeof(info));
  ssize_t n;
  do {
    // MSG_NOSIGNAL stops a send error from raising SIGPIPE. A call cut short by a signal is
    // retried.
    n = ::sendmsg(m_s.Get(), &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
  }
  return static_cast<int>(n);
}

int DiscoverySocket::ReceiveFrom(void* buffer, size_t size, sockaddr_in* from) {
  iovec iov{buffer, size};
  // The extra 64 bytes leave room for other control messages delivered beside the pktinfo.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo)) + 64];
  sockaddr_in sender{};
  msghdr msg{};
  msg.msg_name = &sender;
  msg.msg_namelen = sizeof(sender);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    n = ::recvmsg(m_s.Get(), &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // When SO_RCVTIMEO expires, recvmsg fails with EAGAIN or EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kTimedOut;
    SetLastErrorFromErrno();
    return SOCKET_ERROR;
  }
  // A datagram has a sender; a return without one is the wake-up of ShutdownReceive.
  if (msg.msg_namelen == 0 || sender.sin_family != AF_INET) return kShutDown;
  // With index 0, datagrams from every interface are accepted. Otherwise, a datagram without a
  // pktinfo message keeps arrivedOn at 0 and is dropped.
  if (m_ifindex != 0) {
    int arrivedOn = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        arrivedOn = info.ipi_ifindex;
      }
    }
    if (arrivedOn != m_ifindex) return kOtherInterface;
  }
  if (from) *from = sender;
  return static_cast<int>(n);
}

void DiscoverySocket::ShutdownReceive() {
  // On a closed socket this does nothing.
  if (m_s.Valid()) ::shutdown(m_s.Get(), SHUT_RD);
}

}  // namespace platform
