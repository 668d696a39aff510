/*
 * Checks three socket helpers. SetNetworkAddress turns host and port texts into an IPv4 address,
 * ConnectSocket opens a TCP connection within a time bound, and GetMacAddresses lists adapter
 * addresses from a given tree of network entries. Listener gives ConnectSocket a live loopback
 * port, and OpenDescriptors confirms that failed connects close whatever they opened.
 */
#include "common/net/network_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "common/net/mac_addresses.h"
#include "tests/fakes/fake_sysfs_net.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::OpenDescriptors;

constexpr DWORD kBound = 20000;  // a loopback connect ends long before

// A loopback listener on an ephemeral port.
struct Listener {
  platform::UniqueSocket s{platform::CreateTcpSocket()};
  uint16_t port = 0;
  // Binding port 0 lets the system choose a free port, which getsockname reads back; port stays 0
  // if any step fails, and the tests assert against that.
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(s.Get(), 4) == 0 &&
        ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  std::u16string PortText() const {
    std::string p = std::to_string(port);
    return std::u16string(p.begin(), p.end());
  }
};

TEST(SetNetworkAddress, PortTextsAndHosts) {
  struct {
    const char16_t* host;
    const char16_t* port;
    HRESULT hr;
    const char* address;
    uint16_t portNumber;
  } cases[] = {
      {u"127.0.0.1", u"80", S_OK, "127.0.0.1", 80},
      {u"127.0.0.1", u"0x50", S_OK, "127.0.0.1", 80},
      {u"127.0.0.1", u"http", S_OK, "127.0.0.1", 80},
      {u"127.0.0.1", u"08", E_FAIL, nullptr, 0},
      {u"127.0.0.1", u"65536", E_FAIL, nullptr, 0},
      {u"127.0.0.1", u"100000", E_FAIL, nullptr, 0},
      {u"localhost", u"10000", S_OK, "127.0.0.1", 10000},
      {nullptr, u"9001", S_OK, "0.0.0.0", 9001},
  };
  // Ports are read as decimal, as 0x hex or as a service name, so 0x50 and http both give 80,
  // while 08, 65536 and 100000 are refused. A null host gives the any address 0.0.0.0.
  for (const auto& c : cases) {
    sockaddr_in a;
    // A nonzero fill shows that the call clears sin_zero itself rather than leaving old bytes.
    memset(&a, 0xEE, sizeof(a));
    EXPECT_EQ(SetNetworkAddress(c.host, c.port, &a), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(a.sin_family, AF_INET);
      EXPECT_STREQ(inet_ntoa(a.sin_addr), c.address);
      EXPECT_EQ(ntohs(a.sin_port), c.portNumber);
      for (unsigned char z : a.sin_zero) EXPECT_EQ(z, 0);
    }
  }
  sockaddr_in a;
  EXPECT_EQ(SetNetworkAddress(u"127.0.0.1", nullptr, &a), E_INVALIDARG);
  EXPECT_EQ(SetNetworkAddress(u"127.0.0.1", u"80", nullptr), E_INVALIDARG);
}

TEST(ConnectSocket, ConnectsWithKeepAlive) {
  Listener l;
  ASSERT_NE(l.port, 0);
  platform::UniqueSocket s(ConnectSocket(l.PortText().c_str(), u"127.0.0.1", kBound));
  ASSERT_TRUE(s.Valid());
  int on = 0;
  socklen_t len = sizeof(on);
  ASSERT_EQ(getsockopt(s.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
}

TEST(ConnectSocket, FailuresLeaveNothingOpen) {
  std::u16string closedPort;
  {
    Listener l;
    ASSERT_NE(l.port, 0);
    closedPort = l.PortText();
  }
  // Counted after the listener has closed its port, so only sockets left behind by the failed
  // connects could change the count.
  const size_t before = OpenDescriptors();
  EXPECT_EQ(ConnectSocket(closedPort.c_str(), u"127.0.0.1", kBound), INVALID_SOCKET);
  EXPECT_EQ(ConnectSocket(u"no-such-service", u"127.0.0.1", kBound), INVALID_SOCKET);
  EXPECT_EQ(ConnectSocket(nullptr, u"127.0.0.1", kBound), INVALID_SOCKET);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(GetMacAddresses, ListsWiredAdaptersFromTheTree) {
  testing_support::TempRoot root;
  testing_support::FakeSysfsNet sys(root / "net");
  const char* tree = sys.Root().c_str();
  WCHAR* text = nullptr;
  ASSERT_EQ(GetMacAddresses(&text, tree), S_OK);
  EXPECT_EQ(std::u16string(text), u"");
  // The caller frees the returned text with delete[].
  delete[] text;

  // Only eth0 appears: lo and wlan0, added with other arguments, are left out, and the address is
  // written in capitals with dashes.
  sys.Add("lo", 1, 772, "00:00:00:00:00:00");
  sys.Add("wlan0", 2, 1, "aa:bb:cc:dd:ee:ff", true, true);
  sys.Add("eth0", 3, 1, "00:1a:2b:3c:4d:5e");
  ASSERT_EQ(GetMacAddresses(&text, tree), S_OK);
  EXPECT_EQ(std::u16string(text), u"00-1A-2B-3C-4D-5E");
  delete[] text;

  sys.Add("eth1", 4, 1, "00:1a:2b:3c:4d:5f");
  ASSERT_EQ(GetMacAddresses(&text, tree), S_OK);
  // Several listed adapters are joined by commas.
  EXPECT_EQ(std::u16string(text), u"00-1A-2B-3C-4D-5E,00-1A-2B-3C-4D-5F");
  delete[] text;

  EXPECT_EQ(GetMacAddresses(nullptr, tree), E_INVALIDARG);
  WCHAR* untouched = reinterpret_cast<WCHAR*>(0x1);
  // A missing tree gives E_FAIL and leaves the output pointer as it was.
  EXPECT_EQ(GetMacAddresses(&untouched, (root / "missing").c_str()), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<WCHAR*>(0x1));
}

}  // namespace
