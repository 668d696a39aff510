/*
 * Checks how GetMacAddress picks an adapter and formats its address, using a table of adapter
 * lists handed in through FakeAdapters, then checks the form of the answer on the real machine.
 * The cases expect the lowest-indexed non-loopback adapter whose first IPv4 address is set and is
 * not 0.0.0.0. The address is written as six lower-case hex pairs joined by dashes. An empty
 * string is expected when no adapter qualifies or the list cannot be read.
 */
#include "transfer_program/shell/mac_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::InterfaceAddresses;

class FakeAdapters : public AdapterSource {
 public:
  FakeAdapters(std::vector<InterfaceAddresses> list, bool readable = true)
      : m_list(std::move(list)), m_readable(readable) {}
  // Fills the list even when m_readable is false, so the "list unreadable" case shows that the
  // returned flag alone empties the answer.
  bool ListAdapters(std::vector<InterfaceAddresses>& adapters) override {
    adapters = m_list;
    return m_readable;
  }

 private:
  std::vector<InterfaceAddresses> m_list;
  bool m_readable;
};

InterfaceAddresses Adapter(unsigned index, std::vector<uint8_t> mac, std::vector<std::string> ipv4,
                           bool loopback = false) {
  InterfaceAddresses a;
  a.name = "if" + std::to_string(index);
  a.index = index;
  a.loopback = loopback;
  a.hardwareAddress = std::move(mac);
  a.ipv4 = std::move(ipv4);
  return a;
}

TEST(MacAddress, Table) {
  const std::vector<uint8_t> lo = {0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> eth = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const std::vector<uint8_t> wlan = {0xAA, 0xBB, 0xCC, 0x0D, 0xEE, 0xFF};
  std::vector<InterfaceAddresses> veths;
  // Indexes 40 down to 4 each get an address and are pushed in falling order, so list order and
  // index order disagree and index 4 must still win.
  for (unsigned i = 40; i > 3; --i) veths.push_back(Adapter(i, {0x7E, 0, 0, 0, 0, uint8_t(i)}, {"10.9.0." + std::to_string(i)}));
  veths.push_back(Adapter(3, {0x7E, 1, 2, 3, 4, 5}, {}));
  veths.push_back(Adapter(1, lo, {"127.0.0.1"}, true));
  const struct {
    const char* name;
    std::vector<InterfaceAddresses> adapters;
    bool readable;
    std::string mac;
  } cases[] = {
      {"no adapter", {}, true, ""},
      {"list unreadable", {Adapter(2, eth, {"192.168.1.5"})}, false, ""},
      {"loopback only", {Adapter(1, lo, {"127.0.0.1"}, true)}, true, ""},
      {"one adapter", {Adapter(1, lo, {"127.0.0.1"}, true), Adapter(2, eth, {"192.168.1.5"})}, true,
       "00-1a-2b-3c-4d-5e"},
      {"0.0.0.0 first", {Adapter(2, eth, {"0.0.0.0"}), Adapter(3, wlan, {"192.168.1.6"})}, true,
       "aa-bb-cc-0d-ee-ff"},
      {"no address counts as 0.0.0.0", {Adapter(2, eth, {}), Adapter(3, wlan, {"10.0.0.2", "0.0.0.0"})}, true,
       "aa-bb-cc-0d-ee-ff"},
      {"only the first address counts", {Adapter(2, eth, {"0.0.0.0", "10.0.0.1"}), Adapter(3, wlan, {})}, true,
       ""},
      {"index order, not list order", {Adapter(7, wlan, {"10.0.0.7"}), Adapter(4, eth, {"10.0.0.4"})}, true,
       "00-1a-2b-3c-4d-5e"},
      {"many veths", veths, true, "7e-00-00-00-00-04"},
      {"short hardware address", {Adapter(5, {0x12, 0x34}, {"10.8.0.1"})}, true, "12-34-00-00-00-00"},
  };
  for (const auto& c : cases) {
    FakeAdapters source(c.adapters, c.readable);
    EXPECT_EQ(GetMacAddress(source), c.mac) << c.name;
  }
}

TEST(MacAddress, TheMachinesAnswerHasTheDeviceIdForm) {
  const std::string mac = GetMacAddress();
  if (mac.empty()) return;  // a machine without a configured adapter
  // Six bytes at two hex digits each plus five dashes: 12 + 5 = 17 characters.
  ASSERT_EQ(mac.size(), 17u) << mac;
  for (size_t i = 0; i < mac.size(); ++i) {
    // Positions 2, 5, 8, 11 and 14 are the dashes.
    if (i % 3 == 2) {
      EXPECT_EQ(mac[i], '-') << mac;
    } else {
      EXPECT_TRUE((mac[i] >= '0' && mac[i] <= '9') || (mac[i] >= 'a' && mac[i] <= 'f')) << mac;
    }
  }
}

}  // namespace
