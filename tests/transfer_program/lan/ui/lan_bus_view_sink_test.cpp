// The LAN threads' posts reach the view through the message bus, with their records.
#include "transfer_program/lan/ui/lan_bus_view_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "transfer_program/lan/lan_transfer.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

using platform::ui::Message;
using platform::ui::TargetId;

TEST(LanBusViewSink, PostsFromALanThreadArriveWithTheirRecord) {
  testing_support::TempRoot root;
  platform::ui::MessageBus bus;
  std::vector<std::pair<UINT, std::u16string>> received;
  const TargetId view = bus.Register([&](Message& m) -> LRESULT {
    for (LanViewPost& post : TakeLanPosts(m)) {
      if (auto* device = dynamic_cast<discover_devices_tag*>(post.record.get())) received.push_back({post.msg, device->name});
      if (auto* text = dynamic_cast<LanTextPayload*>(post.record.get())) received.push_back({post.msg, text->text});
      EXPECT_EQ(post.lParam, 1);
    }
    return 0;
  });
  std::atomic<TargetId> active{view};
  std::vector<std::u16string> notices;
  LanBusViewSink sink(bus, [&] { return active.load(); }, [&](const std::u16string& t) { notices.push_back(t); });
  auto device = [](const std::u16string& name) {
    auto record = std::make_unique<discover_devices_tag>();
    record->address = u"127.0.0.2";
    record->mac = u"AA-BB";
    record->deviceId = u"D1";
    record->name = name;
    return record;
  };

  std::thread lan([&] {
    EXPECT_TRUE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_ADD, device(u"小米"), 1}.Pack()));
    auto offers = std::make_unique<LanOfferList>();
    offers->offers.push_back({u"a.txt", 1, u"小米", u"127.0.0.2"});
    EXPECT_TRUE(sink.Post({WM_LAN_FILE_REQUEST, 1, std::move(offers)}));
  });
  lan.join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return received.size() == 1; }));
  // The device's pass was asked for first; the offer is not coalesced.
  EXPECT_EQ(received[0], (std::pair<UINT, std::u16string>{WM_LAN_DEVICE_ADD, u"小米"}));
  // Listed: a new name and a known flag are told once each, the last of them.
  std::thread again([&] {
    EXPECT_TRUE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_RENAME, device(u"红米"), 1}.Pack()));
    EXPECT_TRUE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_RENAME, device(u"小米 2"), 1}.Pack()));
    EXPECT_TRUE(sink.Post(LanDeviceOwnerMessage{u"127.0.0.2%D1", false, u"aa-bb"}.Pack()));
    EXPECT_TRUE(sink.Post(LanDeviceOwnerMessage{u"127.0.0.2%D1", true, u"aa-bb"}.Pack()));
  });
  again.join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[1], (std::pair<UINT, std::u16string>{WM_LAN_DEVICE_RENAME, u"小米 2"}));
  EXPECT_EQ(sink.PendingDevicePosts(), 0u);

  // Without an active view nothing is posted and the record is freed.
  active = 0;
  EXPECT_FALSE(sink.IsViewActive());
  EXPECT_FALSE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_ADD, std::make_unique<discover_devices_tag>(), 1}.Pack()));
  sink.Notice(u"ScanNetWorkDevice: bind failed = 98");
  EXPECT_EQ(notices, std::vector<std::u16string>{u"ScanNetWorkDevice: bind failed = 98"});
  bus.Unregister(view);
}

// A flood of devices that come and go, from several LAN threads, while the GUI thread does
// not run: at most one bus message waits, the devices waiting are bounded by those that
// could be listed, and one pass brings the view to the devices' state.
TEST(LanBusViewSink, AFloodOfDevicesThatComeAndGoLeavesOnePassBounded) {
  testing_support::TempRoot root;
  platform::ui::MessageBus bus;
  std::map<std::u16string, std::u16string> listed;  // MAC -> name, as the view follows them
  size_t messages = 0;
  const TargetId view = bus.Register([&](Message& m) -> LRESULT {
    ++messages;
    for (LanViewPost& post : TakeLanPosts(m)) {
      const LanDeviceMessage device = LanDeviceMessage::Unpack(post.msg, std::move(post.record), post.lParam);
      if (!device.device) continue;
      if (post.msg == WM_LAN_DEVICE_REMOVE) listed.erase(device.device->mac);
      else listed[device.device->mac] = device.device->name;
    }
    return 0;
  });
  LanBusViewSink sink(bus, [&] { return view; }, nullptr);
  auto post = [&](UINT msg, int i) {
    auto record = std::make_unique<discover_devices_tag>();
    record->address = u"127.0.1." + std::u16string(1, char16_t(u'0' + i % 10));
    record->mac = u"MAC-" + platform::Utf8ToUtf16(std::to_string(i));
    record->name = u"P";
    return sink.Post(LanDeviceMessage{msg, std::move(record), 0}.Pack());
  };
  // Four threads, each adding new devices and removing all but its last 50.
  std::vector<std::thread> lan;
  for (int t = 0; t < 4; ++t) {
    lan.emplace_back([&, t] {
      for (int n = 0; n < 20000; ++n) {
        const int i = t * 100000 + n;
        EXPECT_TRUE(post(WM_LAN_DEVICE_ADD, i));
        if (n >= 50) {
          EXPECT_TRUE(post(WM_LAN_DEVICE_REMOVE, i - 50));
        }
      }
    });
  }
  for (std::thread& thread : lan) thread.join();
  EXPECT_LE(sink.PendingDevicePosts(), 4u * 50);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return messages > 0 && sink.PendingDevicePosts() == 0; }));
  EXPECT_EQ(messages, 1u);
  EXPECT_EQ(listed.size(), 4u * 50);
  EXPECT_EQ(listed.count(u"MAC-19999"), 1u);
  EXPECT_EQ(listed.count(u"MAC-19949"), 0u);
  bus.Unregister(view);
}
