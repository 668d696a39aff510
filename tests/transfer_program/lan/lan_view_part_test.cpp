// The main view's LAN part: the discovered devices' tree items follow the view's list.
#include "transfer_program/lan/lan_view_part.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_lan_phone.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/shell/main_view_controller.h"

using namespace lan_testing;

namespace {

std::unique_ptr<discover_devices_tag> Record(std::u16string address, std::u16string name, std::u16string type) {
  auto device = std::make_unique<discover_devices_tag>();
  device->address = std::move(address);
  device->name = std::move(name);
  device->type = std::move(type);
  return device;
}

class LanViewPartTest : public testing::Test {
 protected:
  LanViewPartTest() : m_manager(LanConfig{}, LanTiming{}, m_view, m_shell, m_adapters) {
    m_part.Attach(&m_manager, &m_tree);
    m_root = m_tree.InsertItem(u"\u53d1\u73b0\u8bbe\u5907 [ 0 ]", 0, 0);
  }

  // "text image" of the root's children.
  std::vector<std::string> Items() {
    std::vector<std::string> items;
    for (const auto& [handle, item] : m_tree.items)
      if (item.parent == m_root) items.push_back(side_bar_test::U8(item.text) + " " + std::to_string(item.image));
    return items;
  }

  RecordingView m_view;
  FixedShell m_shell;
  FakeAdapterSource m_adapters;
  CLanDeviceManager m_manager;
  side_bar_test::FakeTree m_tree;
  CLanViewPart m_part;
  HTREEITEM m_root = 0;
  DiscoveredDeviceList m_devices;
};

TEST_F(LanViewPartTest, TreeFollowsTheList) {
  m_devices.push_back(Record(u"10.0.0.5", u"\u5c0f\u7c73", u"Android"));
  m_devices.push_back(Record(u"10.0.0.6", u"iPhone 15", u"iPhone"));
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  m_part.UpdateDiscoveredDeviceCount(m_root, m_devices.size());
  EXPECT_EQ(Items(), (std::vector<std::string>{"\u5c0f\u7c73 2", "iPhone 15 3"}));
  EXPECT_EQ(m_tree.items[m_root].text, u"\u53d1\u73b0\u8bbe\u5907 [ 2 ]");
  EXPECT_EQ(m_tree.items[m_root].image, 1);

  // A rename, a removal and a new device in one tick.
  m_devices[0]->name = u"\u5c0f\u7c73 14";
  m_devices[0]->update = 1;
  m_devices[1]->remove = 1;
  m_devices.push_back(Record(u"10.0.0.7", u"PC", u"Windows PC"));
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  m_part.UpdateDiscoveredDeviceCount(m_root, m_devices.size());
  EXPECT_EQ(Items(), (std::vector<std::string>{"\u5c0f\u7c73 14 2", "PC 4"}));
  ASSERT_EQ(m_devices.size(), 2u);
  EXPECT_EQ(m_devices[0]->update, 0);
  EXPECT_EQ(m_tree.items[m_root].text, u"\u53d1\u73b0\u8bbe\u5907 [ 2 ]");

  // A removed record that never had an item gets it first and loses it the pass after.
  m_devices.push_back(Record(u"10.0.0.8", u"gone", u""));
  m_devices.back()->remove = 1;
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  EXPECT_EQ(Items().size(), 3u);
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  EXPECT_EQ(Items().size(), 2u);
  EXPECT_EQ(m_devices.size(), 2u);

  // Stopping deletes the items and the records; the root stays.
  m_part.StopDeviceDiscovery(m_devices);
  EXPECT_TRUE(m_devices.empty());
  EXPECT_TRUE(Items().empty());
  m_part.UpdateDiscoveredDeviceCount(m_root, 0);
  EXPECT_EQ(m_tree.items[m_root].text, u"\u53d1\u73b0\u8bbe\u5907 [ 0 ]");
  EXPECT_EQ(m_tree.items[m_root].image, 0);
}

TEST_F(LanViewPartTest, ForgottenItemsAreInsertedAgain) {
  m_devices.push_back(Record(u"10.0.0.5", u"A", u"Android"));
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  m_tree.DeleteAllItems();
  m_root = m_tree.InsertItem(u"root", 0, 0);
  m_part.ResetDiscoveredDeviceItems(m_devices);
  EXPECT_EQ(m_devices[0]->treeItem, 0u);
  m_part.SyncDiscoveredDeviceTree(m_devices, m_root);
  EXPECT_EQ(Items(), (std::vector<std::string>{"A 2"}));
}

TEST_F(LanViewPartTest, UnattachedItDropsTheRecordsOnly) {
  CLanViewPart part;
  m_devices.push_back(Record(u"10.0.0.5", u"A", u"android"));
  part.StartDeviceDiscovery();
  part.SyncDiscoveredDeviceTree(m_devices, m_root);
  EXPECT_EQ(m_devices[0]->treeItem, 0u);
  part.StopDeviceDiscovery(m_devices);
  EXPECT_TRUE(m_devices.empty());
  EXPECT_FALSE(m_manager.IsWatchRunning());
}

TEST_F(LanViewPartTest, DiscoveryRunsTheAdapterWatch) {
  m_part.StartDeviceDiscovery();
  EXPECT_TRUE(m_manager.IsWatchRunning());
  m_part.StopLanDeviceManager(true);
  EXPECT_FALSE(m_manager.IsWatchRunning());
  m_part.StartDeviceDiscovery();
  m_part.StopDeviceDiscovery(m_devices);
  EXPECT_FALSE(m_manager.IsWatchRunning());
}

// The side bar's view over this part: discovery goes on under the other lists, so a phone
// heard while the associated devices are shown is listed as soon as the discovered devices
// are, and again after each switch, without announcing itself again.
TEST_F(LanViewPartTest, APhoneHeardUnderAnotherListIsListedAtOnce) {
  side_bar_test::Journal journal;
  AppState state;
  side_bar_test::FakeViewShell shell(journal);
  side_bar_test::FakeMessaging messaging(journal);
  side_bar_test::FakeChat chat(journal);
  MainViewController view(state, m_tree, shell, m_part, messaging, chat);
  state.SetLogin(u"alice", u"secret");
  state.SetLoggedIn(1);
  view.ShowAssociatedDevices();
  EXPECT_TRUE(m_manager.IsWatchRunning());

  // The phone's one announcement, as the scanner hands it over; its record reaches the view.
  const std::string announcement = testing_support::FakeLanPhone::Announcement(
      {{"deviceName", "\xe5\xb0\x8f\xe7\xb1\xb3 \xe6\x89\x8b\xe6\x9c\xba"}, {"ipAddress", "127.0.0.2"},
       {"deviceState", "Add"}, {"macsAddress", "00:1a:2b:3c:4d:5e"}, {"port", "9024"}, {"deviceType", "Android"}});
  ASSERT_EQ(m_manager.OnDeviceDatagram(announcement.data(), announcement.size(), "127.0.0.2"), S_OK);
  for (const Posted& posted : m_view.Take()) {
    if (posted.msg == WM_LAN_DEVICE_ADD) view.OnLanDeviceAdd(std::make_unique<discover_devices_tag>(posted.record));
  }
  ASSERT_EQ(view.DiscoveredDevices().size(), 1u);

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    view.ShowDiscoveredDevices();
    m_root = view.DiscoveredRoot();
    EXPECT_EQ(m_tree.items[m_root].text, u"\u53d1\u73b0\u8bbe\u5907 [ 1 ]");
    EXPECT_EQ(Items(), (std::vector<std::string>{"\u5c0f\u7c73 \u624b\u673a 2"}));
    EXPECT_EQ(m_manager.GetLinkCount(), 1u);
    EXPECT_TRUE(m_manager.IsWatchRunning());
    view.ShowAssociatedDevices();
  }
  EXPECT_TRUE(m_view.Take().empty());
  view.OnClose();
  EXPECT_FALSE(m_manager.IsWatchRunning());
}

}  // namespace
