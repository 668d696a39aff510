// The main view's device list keyed as the links are, by MAC and address: the LAN part's
// posts replayed through the view's own handlers (the main view controller's, and the
// list functions of discovered_device_tree.h), row by row on a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/support/fixed_clock.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/lan/discovered_device_tree.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/lan_view_part.h"
#include "transfer_program/shell/main_view_controller.h"

using lan_testing::Posted;
using testing_support::FakeLanPhone;

namespace {

SYSTEMTIME At(int seconds) {
  SYSTEMTIME t{2026, 12, 0, 12, 10, 0, 0, 0};
  t.wMinute = WORD(seconds / 60);
  t.wSecond = WORD(seconds % 60);
  return t;
}

std::string Phone(const std::string& name, const std::string& ip, const std::string& mac,
                  const std::string& state = "Update") {
  return FakeLanPhone::Announcement({{"deviceName", name},
                                     {"ipAddress", ip},
                                     {"deviceState", state},
                                     {"macsAddress", mac},
                                     {"port", "9024"},
                                     {"deviceType", "Android"}});
}

// "name address mac" of every record not marked removed, in list order.
std::vector<std::string> Shown(const DiscoveredDeviceList& devices) {
  std::vector<std::string> shown;
  for (const auto& d : devices) {
    if (!d->remove) {
      shown.push_back(platform::Utf16ToUtf8(d->name) + " " + platform::Utf16ToUtf8(d->address) + " " +
                      platform::Utf16ToUtf8(d->mac));
    }
  }
  return shown;
}

class DeviceListKeys : public ::testing::Test {
 protected:
  DeviceListKeys()
      : clock(At(0)),
        manager(LanConfig{}, LanTiming{}, lanView, shell, adapters),
        shellView(journal),
        messaging(journal),
        chat(journal),
        view(state, tree, shellView, part, messaging, chat) {
    part.Attach(&manager, &tree);
  }

  struct Row {
    int at;
    std::string datagram;  // empty: an expiry tick
    std::string source;
    std::vector<std::string> shown;  // the list afterwards
  };
  void Replay(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE("at " + std::to_string(row.at) + " " + row.datagram);
      clock.Set(At(row.at));
      if (row.datagram.empty()) {
        manager.ExpireDeviceLinks();
      } else {
        manager.OnDeviceDatagram(row.datagram.data(), row.datagram.size(), row.source);
      }
      for (const Posted& p : lanView.Take()) {
        auto record = [&] { return std::make_unique<discover_devices_tag>(p.record); };
        switch (p.msg) {
          case WM_LAN_DEVICE_ADD:
            view.OnLanDeviceAdd(record());
            OnDiscoveredDeviceAdd(listed, p.record);
            break;
          case WM_LAN_DEVICE_REMOVE:
            view.OnLanDeviceRemove(record());
            OnDiscoveredDeviceRemove(listed, p.record);
            break;
          case WM_LAN_DEVICE_RENAME:
            view.OnLanDeviceRename(record());
            OnDiscoveredDeviceRename(listed, p.record);
            break;
          default:
            break;
        }
      }
      EXPECT_EQ(Shown(view.DiscoveredDevices()), row.shown);
      EXPECT_EQ(Shown(listed), row.shown);
    }
  }

  testing_support::ScopedFixedClock clock;
  lan_testing::RecordingView lanView;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
  side_bar_test::Journal journal;
  AppState state;
  side_bar_test::FakeTree tree;
  side_bar_test::FakeViewShell shellView;
  side_bar_test::FakeMessaging messaging;
  side_bar_test::FakeChat chat;
  CLanViewPart part;
  MainViewController view;
  DiscoveredDeviceList listed;
};

}  // namespace

// A phone that announces a new MAC is a second link at its address, and a second record:
// when the first link expires, only its record goes, and the phone stays listed.
TEST_F(DeviceListKeys, APhoneThatChangesItsMacStaysListed) {
  Replay({
      {0, Phone("Mi", "127.0.0.2", "AA-00-00-00-00-01", "Add"), "127.0.0.2", {"Mi 127.0.0.2 AA-00-00-00-00-01"}},
      {5, Phone("Mi", "127.0.0.2", "AA-00-00-00-00-77"), "127.0.0.2",
       {"Mi 127.0.0.2 AA-00-00-00-00-01", "Mi 127.0.0.2 AA-00-00-00-00-77"}},
      {15, Phone("Mi", "127.0.0.2", "aa-00-00-00-00-77"), "127.0.0.2",
       {"Mi 127.0.0.2 AA-00-00-00-00-01", "Mi 127.0.0.2 AA-00-00-00-00-77"}},
      // The first MAC was last heard at 0: it expires at 21, the second stays.
      {21, "", "", {"Mi 127.0.0.2 AA-00-00-00-00-77"}},
      {30, Phone("Mi", "127.0.0.2", "AA-00-00-00-00-77"), "127.0.0.2", {"Mi 127.0.0.2 AA-00-00-00-00-77"}},
      {40, "", "", {"Mi 127.0.0.2 AA-00-00-00-00-77"}},
      // Its rename reaches its own record.
      {41, Phone("Mi 14", "127.0.0.2", "AA-00-00-00-00-77"), "127.0.0.2", {"Mi 14 127.0.0.2 AA-00-00-00-00-77"}},
  });
  EXPECT_EQ(manager.GetLinkCount(), 1u);
}

// A phone that takes the address another phone left is listed with its own name beside the
// one that left, and stays when the other one's link expires.
TEST_F(DeviceListKeys, APhoneThatTakesALeftAddressIsListedWithItsOwnName) {
  Replay({
      {0, Phone("Old", "127.0.0.3", "BB-00-00-00-00-01", "Add"), "127.0.0.3", {"Old 127.0.0.3 BB-00-00-00-00-01"}},
      {4, Phone("New", "127.0.0.3", "CC-00-00-00-00-02", "Add"), "127.0.0.3",
       {"Old 127.0.0.3 BB-00-00-00-00-01", "New 127.0.0.3 CC-00-00-00-00-02"}},
      {10, Phone("New", "127.0.0.3", "CC-00-00-00-00-02"), "127.0.0.3",
       {"Old 127.0.0.3 BB-00-00-00-00-01", "New 127.0.0.3 CC-00-00-00-00-02"}},
      {21, "", "", {"New 127.0.0.3 CC-00-00-00-00-02"}},
      {25, Phone("New", "127.0.0.3", "CC-00-00-00-00-02"), "127.0.0.3", {"New 127.0.0.3 CC-00-00-00-00-02"}},
      {40, "", "", {"New 127.0.0.3 CC-00-00-00-00-02"}},
      // The old phone comes back to the same address before the tree's pass dropped its
      // record: the record is its own again; its "Remove" ends only that one.
      {41, Phone("Old", "127.0.0.3", "BB-00-00-00-00-01", "Add"), "127.0.0.3",
       {"Old 127.0.0.3 BB-00-00-00-00-01", "New 127.0.0.3 CC-00-00-00-00-02"}},
      {42, Phone("Old", "127.0.0.3", "BB-00-00-00-00-01", "Remove"), "127.0.0.3", {"New 127.0.0.3 CC-00-00-00-00-02"}},
  });
  // The PC's address changes: every link's record goes.
  manager.PostRemoveAllDevices();
  for (const Posted& p : lanView.Take()) {
    ASSERT_EQ(p.msg, WM_LAN_DEVICE_REMOVE);
    view.OnLanDeviceRemove(std::make_unique<discover_devices_tag>(p.record));
  }
  EXPECT_EQ(Shown(view.DiscoveredDevices()), std::vector<std::string>{});
}
