// A flood of new MACs from many addresses on the loopback network, while the GUI thread
// does not run: what waits for the main view stays bounded by the links there can be, and
// one pass brings the view's list to the links' state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "platform/base/convert.h"
#include "tests/fakes/announcing_phones.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"

TEST(LanViewFlood, NewMacsFromTwoThousandAddressesLeaveOnePassThatBringsTheListToTheLinks) {
  testing_support::TempRoot root;
  const uint16_t port = testing_support::FakeLanPhone::FreeUdpPort();
  ASSERT_NE(port, 0);
  platform::ui::MessageBus bus;
  std::set<std::pair<std::u16string, std::u16string>> listed;  // address, MAC
  size_t messages = 0;
  const platform::ui::TargetId view = bus.Register([&](platform::ui::Message& m) -> LRESULT {
    ++messages;
    for (LanViewPost& post : TakeLanPosts(m)) {
      const LanDeviceMessage device = LanDeviceMessage::Unpack(post.msg, std::move(post.record), post.lParam);
      if (!device.device) continue;
      const auto key = std::make_pair(device.device->address, device.device->mac);
      if (post.msg == WM_LAN_DEVICE_REMOVE) listed.erase(key);
      else if (post.msg == WM_LAN_DEVICE_ADD) listed.insert(key);
    }
    return 0;
  });
  LanBusViewSink sink(bus, [&] { return view; }, nullptr);
  LanTiming timing;
  timing.socketTimeout = 100;
  timing.removeRepeatPause = 1;
  timing.senderInterval = 50;
  lan_testing::FixedShell shell;
  shell.folder = platform::Utf8ToUtf16(root / "received");
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager(lan_testing::LoopbackConfig(port), timing, sink, shell, adapters);
  manager.SetLocalAdapter(lan_testing::LoopbackAdapter());
  ASSERT_EQ(manager.Start(), S_OK);
  {
    // Each address a new MAC at each announcement, every 100 ms: 20,000 datagrams a second.
    testing_support::AnnouncingPhones crowd(port, 2000, 10, 100, std::string(), 60);
    ASSERT_TRUE(crowd.Ready());
    testing_support::GiveOtherThreadsTime(std::chrono::seconds(8));
    EXPECT_EQ(manager.GetLinkCount(), kMaxDeviceLinks);
    EXPECT_LE(sink.PendingDevicePosts(), kMaxDeviceLinks);  // nothing listed yet
  }
  testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(500));  // the last datagrams
  ASSERT_TRUE(testing_support::PumpUntil([&] { return messages > 0 && sink.PendingDevicePosts() == 0; }));
  EXPECT_EQ(messages, 1u);
  EXPECT_EQ(listed.size(), manager.GetLinkCount());
  device_link_tag link;
  for (const auto& [address, mac] : listed) EXPECT_TRUE(manager.FindLink(mac, &link)) << platform::Utf16ToUtf8(mac);
  manager.Stop();
  bus.Unregister(view);
}
