/*
 * Checks the IPv4 text helpers: port-or-service parsing, dotted-address parsing with its shortened
 * and hex forms, building a `sockaddr_in` from strict four-part text, and host-name resolution.
 * Each table-driven test runs every row and tags a failure with the input text. Output values are
 * checked only on rows that expect success, so nothing here pins down what a failed parse writes.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using platform::ParsePortOrService;
using platform::PortParse;

struct PortCase {
  const char* text;
  PortParse result;
  uint16_t port;
};

// Numbers follow C prefixes: "0x50" is hex 80 and "0120" is octal 1*64+2*8 = 80. "08" has a
// leading zero but 8 is no octal digit, so it falls back to a service lookup and fails as a name.
// A minus sign or a value above 65535, even one too long for 64 bits, is OutOfRange rather than
// UnknownService.
TEST(ParsePortOrService, ReadsNumbersAndServiceNames) {
  const PortCase cases[] = {
      {"80", PortParse::Ok, 80},
      {"0x50", PortParse::Ok, 80},
      {"0120", PortParse::Ok, 80},  // octal
      {"http", PortParse::Ok, 80},
      {"65535", PortParse::Ok, 65535},
      {"0", PortParse::Ok, 0},
      {"08", PortParse::UnknownService, 0},  // not octal, so a name, and no such service
      {"80x", PortParse::UnknownService, 0},
      {"no-such-service", PortParse::UnknownService, 0},
      {"65536", PortParse::OutOfRange, 0},
      {"70000", PortParse::OutOfRange, 0},
      {"99999999999999999999", PortParse::OutOfRange, 0},
      {"-1", PortParse::OutOfRange, 0},
  };
  for (const PortCase& c : cases) {
    // Reset for every row; it is read only when the row expects Ok.
    uint16_t port = 0;
    EXPECT_EQ(ParsePortOrService(c.text, port), c.result) << c.text;
    if (c.result == PortParse::Ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

// In the classic forms the last part fills all remaining bytes, so "127.1" puts 1 into the low
// three bytes and gives 127.0.0.1. "0x7f" is 127. Names are not resolved here.
TEST(ParseDottedAddress, AcceptsClassicFormsOnly) {
  struct {
    const char* text;
    bool ok;
    const char* dotted;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"127.1", true, "127.0.0.1"},
      {"0x7f.0.0.1", true, "127.0.0.1"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"localhost", false, nullptr},
      {"1.2.3.4.5", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    in_addr a{};
    EXPECT_EQ(platform::ParseDottedAddress(c.text, a), c.ok) << c.text;
    if (c.ok) {
      // `inet_ntoa` returns a static buffer, so it is compared at once, before the next row calls
      // it again.
      EXPECT_STREQ(inet_ntoa(a), c.dotted) << c.text;
    }
  }
}

// Unlike ParseDottedAddress, shortened and hex forms are rejected here, so text that passes is
// already canonical and must come back unchanged from AddressText.
TEST(MakeSocketAddress, TakesTheFourPartFormOnlyAndRoundTripsItsText) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},   {"10.200.3.4", true}, {"127.1", false},
      {"0x7f.0.0.1", false}, {"localhost", false}, {"", false},
  };
  for (const auto& c : cases) {
    sockaddr_in address{};
    // A marker value that a rejected text must leave in place.
    address.sin_port = 1;
    EXPECT_EQ(platform::MakeSocketAddress(c.text, 9003, address), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(address.sin_port, 1) << c.text;
      continue;
    }
    EXPECT_EQ(address.sin_family, AF_INET) << c.text;
    // The port is passed in host order and must be stored in network order.
    EXPECT_EQ(ntohs(address.sin_port), 9003) << c.text;
    EXPECT_EQ(platform::AddressText(address.sin_addr), c.text);
  }
}

TEST(ResolveHostName, ResolvesLocalhostToLoopback) {
  in_addr a{};
  ASSERT_TRUE(platform::ResolveHostName("localhost", a));
  // Only the top byte of the host-order address is checked, so any 127.x.y.z loopback address
  // passes.
  EXPECT_EQ(ntohl(a.s_addr) >> 24, 127u);
}

}  // namespace
