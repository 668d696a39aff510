// ILanViewSink over the message bus: the LAN threads' records reach the main view as bus
// messages on the GUI thread; posting never waits. The device posts are coalesced
// (device_posts.h): at most one bus message, a pass, waits for them at any time, and the
// view takes what changed since its last pass when it handles it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/message_bus.h"
#include "transfer_program/lan/device_posts.h"
#include "transfer_program/lan/lan_view_sink.h"

// The bus message of a pass over the coalesced device posts.
constexpr UINT WM_LAN_DEVICE_PASS = 0x2B19;

// The record of a LAN message as the view's handler receives it.
class LanBusPayload : public platform::ui::MessagePayload {
 public:
  explicit LanBusPayload(std::unique_ptr<LanPayload> record) : m_record(std::move(record)) {}
  LanPayload* Record() const { return m_record.get(); }
  std::unique_ptr<LanPayload> Take() { return std::move(m_record); }

 private:
  std::unique_ptr<LanPayload> m_record;
};

// The record of a pass: where its posts wait.
struct LanDevicePass : LanPayload {
  std::shared_ptr<CDevicePosts> posts;
};

// GUI thread: the LAN posts a bus message carries, taken out of it: its own record, or the
// device posts of a pass.
std::vector<LanViewPost> TakeLanPosts(platform::ui::Message& message);

class LanBusViewSink : public ILanViewSink {
 public:
  // `activeView`: the bus target of the main view while it is the active view, else 0;
  // called on the LAN threads. `notice`: shows a text without blocking the caller.
  // `frame`: the bus target of the main frame, or 0.
  LanBusViewSink(platform::ui::MessageBus& bus, std::function<platform::ui::TargetId()> activeView,
                 std::function<void(const std::u16string&)> notice,
                 std::function<platform::ui::TargetId()> frame = nullptr)
      : m_bus(bus), m_activeView(std::move(activeView)), m_notice(std::move(notice)), m_frame(std::move(frame)) {}

  bool IsViewActive() override { return m_activeView() != 0; }
  bool Post(LanViewPost post) override;
  void Notice(const std::u16string& text) override {
    if (m_notice) m_notice(text);
  }
  bool PostToFrame(FrameMessage message) override;
  // Device posts waiting for the view's next pass.
  size_t PendingDevicePosts() { return m_devices->Pending(); }

 private:
  platform::ui::MessageBus& m_bus;
  std::function<platform::ui::TargetId()> m_activeView;
  std::function<void(const std::u16string&)> m_notice;
  std::function<platform::ui::TargetId()> m_frame;
  std::shared_ptr<CDevicePosts> m_devices = std::make_shared<CDevicePosts>();
};
