// The discovered-device side of the view's LAN part over a real manager: the watch started
// and stopped, the list's items and records dropped, the refresh from an empty list.
#include "transfer_program/lan/lan_device_part.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"

namespace {

// Fills the three fields the tests read; only the address and the name differ between calls, and
// the type is fixed.
discover_devices_tag Device(const std::u16string& address, const std::u16string& name) {
  discover_devices_tag d;
  d.address = address;
  d.name = name;
  d.type = u"iPhone";
  return d;
}

// Members are built in declaration order, so view, shell and adapters come before the manager and
// the tree before the sink that the part uses; reordering them would pass unbuilt objects to these
// constructors.
class LanDevicePart : public ::testing::Test {
 protected:
  // The sibling root is inserted before the device root so the tests can check that dropping the
  // device root's children leaves another root's label alone.
  LanDevicePart() : manager(Config(), LanTiming{}, view, shell, adapters), sink(tree), part(manager, sink) {
    otherRoot = tree.InsertItem(u"联系人 [ 0 ]", 0, 0, TreePlace::Last);
    root = tree.InsertItem(u"发现设备 [ 0 ]", 0, 0, TreePlace::Last);
  }
  // Stops the watch even when an ASSERT ends a test before its own stop call.
  ~LanDevicePart() override { manager.StopAdapterWatch(); }
  // Loopback-only with the loopback broadcast address keeps the real manager's traffic on 127.x.
  static LanConfig Config() {
    LanConfig c;
    c.loopbackOnly = true;
    c.broadcast = "127.255.255.255";
    return c;
  }
  // A deleted item reads as "(gone)", so a removed root fails the label check instead of comparing
  // against an empty text.
  std::u16string Text(uintptr_t item) {
    TreeControl::Item i;
    return tree.GetItem(item, &i) ? i.text : u"(gone)";
  }

  testing_support::TempRoot tempRoot;
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;  // no adapter: the watch never starts the LAN part
  CLanDeviceManager manager;
  TreeControl tree;
  TreeControlSink sink;
  CLanDevicePart part;
  // Filled through OnDiscoveredDeviceAdd; the part empties it on a stop or a refresh.
  DiscoveredDeviceList devices;
  uintptr_t otherRoot = 0, root = 0;
};

TEST_F(LanDevicePart, DiscoveryStartsAndStopsTheWatchAndDropsTheList) {
  part.StartDeviceDiscovery();
  EXPECT_TRUE(manager.IsWatchRunning());
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"张伟的 iPhone"));
  part.SyncDiscoveredDeviceTree(devices, root);
  // The label's count comes from this call, not from the sync: one device gives "[ 1 ]".
  part.UpdateDiscoveredDeviceCount(root, devices.size());
  EXPECT_EQ(Text(root), u"发现设备 [ 1 ]");
  ASSERT_EQ(tree.Children(root).size(), 1u);

  // The list is passed in so the stop can clear it together with the root's children.
  part.StopDeviceDiscovery(devices);
  EXPECT_FALSE(manager.IsWatchRunning());
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(tree.Children(root).empty());
  EXPECT_EQ(Text(otherRoot), u"联系人 [ 0 ]");
}

TEST_F(LanDevicePart, RefreshStartsAgainFromAnEmptyList) {
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"A"));
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.3", u"B"));
  part.SyncDiscoveredDeviceTree(devices, root);
  part.UpdateDiscoveredDeviceCount(root, devices.size());
  EXPECT_EQ(Text(root), u"发现设备 [ 2 ]");

  // The refresh restarts the watch, empties the list and the children, and resets the label to "[
  // 0 ]" with the empty-root image.
  part.OnRefreshDiscoveredDevices(devices, root);
  EXPECT_TRUE(manager.IsWatchRunning());
  EXPECT_TRUE(devices.empty());
  EXPECT_TRUE(tree.Children(root).empty());
  TreeControl::Item item;
  ASSERT_TRUE(tree.GetItem(root, &item));
  EXPECT_EQ(item.text, u"发现设备 [ 0 ]");
  EXPECT_EQ(item.image, DEVICE_IMAGE_EMPTY_ROOT);

  // A device found after the refresh shows with the count again.
  OnDiscoveredDeviceAdd(devices, Device(u"127.0.0.2", u"A"));
  part.SyncDiscoveredDeviceTree(devices, root);
  part.UpdateDiscoveredDeviceCount(root, devices.size());
  EXPECT_EQ(Text(root), u"发现设备 [ 1 ]");
  // With true passed, the watch is no longer running afterwards.
  part.StopLanDeviceManager(true);
  EXPECT_FALSE(manager.IsWatchRunning());
}

}  // namespace
