#include "platform/net/interface_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(InterfaceAddresses, LoopbackIsListedAndTheListIsInIndexOrder) {
  std::vector<platform::InterfaceAddresses> list;
  ASSERT_TRUE(platform::ListInterfaceAddresses(list));
  const auto lo = std::find_if(list.begin(), list.end(), [](const auto& i) { return i.loopback; });
  ASSERT_NE(lo, list.end());
  EXPECT_GT(lo->index, 0u);
  EXPECT_NE(std::find(lo->ipv4.begin(), lo->ipv4.end(), "127.0.0.1"), lo->ipv4.end());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.index < b.index; }));
  for (const auto& i : list) EXPECT_LE(i.hardwareAddress.size(), 8u) << i.name;
}

}  // namespace
