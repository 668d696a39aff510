// The discovery socket on loopback: what it hears, what it skips, and its wake-up.
#include "platform/net/discovery_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net/ipv4_adapters.h"

using platform::DiscoverySocket;
using platform::DiscoveryStep;

namespace {

// `INADDR_LOOPBACK` is in host order; `in_addr` holds network order.
in_addr Loopback() {
  in_addr a{};
  a.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Opens the socket on a port that was free a moment ago, and returns the port.
uint16_t OpenOnFreePort(int ifindex, DiscoverySocket& s) {
  // Binding to port 0 lets the kernel pick a free port, which `getsockname` reads back. After the
  // close another process may take that port before Open runs.
  int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof(a);
  ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  const uint16_t port = ntohs(a.sin_port);
  // EXPECT rather than ASSERT, so the port is still returned and the caller's later checks report
  // a failed open.
  EXPECT_EQ(s.Open(port, ifindex, Loopback(), 100), DiscoveryStep::Opened);
  return port;
}

sockaddr_in To(const char* address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  return to;
}

}  // namespace

TEST(DiscoverySocket, HearsItsOwnBroadcastOnLoopbackWithItsLength) {
  DiscoverySocket s;
  const uint16_t port = OpenOnFreePort(static_cast<int>(::if_nametoindex("lo")), s);
  // The explicit length keeps the embedded NUL and "tail", so the test can see whether the
  // reported length stops at the NUL.
  const std::string text("hello\0tail", 10);
  ASSERT_EQ(s.SendTo(To("127.255.255.255", port), text.data(), text.size()), 10);
  char buffer[64];
  sockaddr_in from{};
  int n;
  // A receive that reaches its timeout returns kTimedOut; the loop waits for a real result.
  do {
    n = s.ReceiveFrom(buffer, sizeof(buffer), &from);
  } while (n == DiscoverySocket::kTimedOut);
  ASSERT_EQ(n, 10);
  EXPECT_EQ(std::string(buffer, 10), text);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(from.sin_port), port);
}

TEST(DiscoverySocket, SkipsDatagramsOfAnotherInterface) {
  DiscoverySocket s;
  // With an interface that exists nowhere, datagrams arriving on loopback count as another
  // interface's.
  const uint16_t port = OpenOnFreePort(0x7fff0000, s);  // no such interface: loopback is another one
  ASSERT_EQ(s.SendTo(To("127.0.0.1", port), "x", 1), platform::SOCKET_ERROR);  // cannot leave by it
  // A separate plain socket sends, so the datagram does reach the port over loopback.
  int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = To("127.0.0.1", port);
  ASSERT_EQ(::sendto(other, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 1);
  ::close(other);
  char buffer[8];
  int n;
  do {
    n = s.ReceiveFrom(buffer, sizeof(buffer), nullptr);
  } while (n == DiscoverySocket::kTimedOut);
  // The datagram is reported as kOtherInterface rather than as bytes.
  EXPECT_EQ(n, DiscoverySocket::kOtherInterface);
}

TEST(DiscoverySocket, ShutdownReceiveWakesTheReaderAndSendsGoOn) {
  DiscoverySocket s;
  const uint16_t port = OpenOnFreePort(0, s);
  int result = 0;
  // The reader may not yet be inside ReceiveFrom when ShutdownReceive runs; either way it must end
  // with kShutDown.
  std::thread reader([&] {
    char buffer[8];
    do {
      result = s.ReceiveFrom(buffer, sizeof(buffer), nullptr);
    } while (result == DiscoverySocket::kTimedOut);
  });
  s.ShutdownReceive();
  reader.join();
  EXPECT_EQ(result, DiscoverySocket::kShutDown);
  // Only receiving is shut down; the same socket can still send.
  EXPECT_EQ(s.SendTo(To("127.0.0.1", port), "x", 1), 1);
}

TEST(Ipv4Adapters, ListsLoopbackWithItsAddress) {
  std::vector<platform::Ipv4Adapter> adapters;
  ASSERT_TRUE(platform::ListIpv4Adapters(adapters));
  bool found = false;
  for (const auto& a : adapters) {
    if (a.name == "lo") {
      found = true;
      EXPECT_TRUE(a.loopback);
      EXPECT_EQ(a.address, "127.0.0.1");
      EXPECT_EQ(a.index, static_cast<int>(::if_nametoindex("lo")));
    }
  }
  EXPECT_TRUE(found);
  // Adapters must come in nondecreasing interface-index order.
  for (size_t i = 1; i < adapters.size(); ++i) EXPECT_LE(adapters[i - 1].index, adapters[i].index);
}
