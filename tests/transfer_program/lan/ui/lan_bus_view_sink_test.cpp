// The LAN threads' posts reach the view through the message bus, with their records.
#include "transfer_program/lan/ui/lan_bus_view_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

using platform::ui::Message;
using platform::ui::TargetId;

TEST(LanBusViewSink, PostsFromALanThreadArriveWithTheirRecord) {
  testing_support::TempRoot root;
  platform::ui::MessageBus bus;
  std::vector<std::pair<UINT, std::u16string>> received;
  const TargetId view = bus.Register([&](Message& m) -> LRESULT {
    auto* payload = dynamic_cast<LanBusPayload*>(m.payload.get());
    std::unique_ptr<LanPayload> record = payload ? payload->Take() : nullptr;
    if (auto* device = dynamic_cast<discover_devices_tag*>(record.get())) received.push_back({m.msg, device->name});
    if (auto* text = dynamic_cast<LanTextPayload*>(record.get())) received.push_back({m.msg, text->text});
    EXPECT_EQ(m.lParam, 1);
    return 0;
  });
  std::atomic<TargetId> active{view};
  std::vector<std::u16string> notices;
  LanBusViewSink sink(bus, [&] { return active.load(); }, [&](const std::u16string& t) { notices.push_back(t); });

  std::thread lan([&] {
    auto device = std::make_unique<discover_devices_tag>();
    device->name = u"小米";
    EXPECT_TRUE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_ADD, std::move(device), 1}.Pack()));
    EXPECT_TRUE(sink.Post(LanDeviceOwnerMessage{u"127.0.0.2%D1", true}.Pack()));
  });
  lan.join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], (std::pair<UINT, std::u16string>{WM_LAN_DEVICE_ADD, u"小米"}));
  EXPECT_EQ(received[1], (std::pair<UINT, std::u16string>{WM_LAN_DEVICE_OWNER, u"127.0.0.2%D1"}));

  // Without an active view nothing is posted and the record is freed.
  active = 0;
  EXPECT_FALSE(sink.IsViewActive());
  EXPECT_FALSE(sink.Post(LanDeviceMessage{WM_LAN_DEVICE_ADD, std::make_unique<discover_devices_tag>(), 1}.Pack()));
  sink.Notice(u"ScanNetWorkDevice: bind failed = 98");
  EXPECT_EQ(notices, std::vector<std::u16string>{u"ScanNetWorkDevice: bind failed = 98"});
  bus.Unregister(view);
}
