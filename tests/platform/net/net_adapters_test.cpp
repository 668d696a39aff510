/*
 * Checks the wired Ethernet listing against a fake sysfs net tree in a temporary directory. Only
 * some of the added devices come back, ordered by index, with their text addresses parsed into
 * bytes. The return value tells an empty tree apart from a missing one.
 */
#include "platform/net/adapters.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/fakes/fake_sysfs_net.h"
#include "tests/support/temp_root.h"

namespace {

using platform::NetworkAdapter;

std::vector<std::string> Names(const std::vector<NetworkAdapter>& list) {
  std::vector<std::string> names;
  for (const NetworkAdapter& a : list) names.push_back(a.name);
  return names;
}

// lo and tun0 differ in the third argument, while wlp3s0, docker0 and enp10s0 are dropped by their
// extra arguments or empty address. That leaves eno1 (index 2) ahead of enp9s0 (index 5), and
// upper- and lower-case hex parse alike.
TEST(ListWiredEthernetAdapters, KeepsWiredDevicesInIndexOrder) {
  testing_support::TempRoot root;
  testing_support::FakeSysfsNet sys(root / "sys-class-net");
  sys.Add("lo", 1, 772, "00:00:00:00:00:00");
  sys.Add("enp9s0", 5, 1, "00:1a:2b:3c:4d:5f");
  sys.Add("eno1", 2, 1, "00:1A:2B:3C:4D:5E");
  sys.Add("wlp3s0", 3, 1, "aa:bb:cc:dd:ee:ff", true, true);
  sys.Add("docker0", 4, 1, "02:42:ac:11:00:02", false);
  sys.Add("tun0", 6, 65534, "");
  sys.Add("enp10s0", 7, 1, "");  // no physical address

  std::vector<NetworkAdapter> list;
  ASSERT_TRUE(platform::ListWiredEthernetAdapters(list, sys.Root()));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"eno1", "enp9s0"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, 2);
  EXPECT_EQ(list[0].physicalAddress, (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_EQ(list[1].physicalAddress, (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));
}

TEST(ListWiredEthernetAdapters, EmptyTreeAndMissingTree) {
  testing_support::TempRoot root;
  testing_support::FakeSysfsNet sys(root / "sys-class-net");
  // The list starts with one entry, so a true return with an empty list shows the call clears it
  // first; a missing root returns false.
  std::vector<NetworkAdapter> list{NetworkAdapter{}};
  ASSERT_TRUE(platform::ListWiredEthernetAdapters(list, sys.Root()));
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(platform::ListWiredEthernetAdapters(list, root / "missing"));
}

}  // namespace
