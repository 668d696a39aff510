// ILanViewSink over the message bus: the LAN threads' records reach the main view as bus
// messages on the GUI thread; posting never waits.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/message_bus.h"
#include "transfer_program/lan/lan_view_sink.h"

// The record of a LAN message as the view's handler receives it.
class LanBusPayload : public platform::ui::MessagePayload {
 public:
  explicit LanBusPayload(std::unique_ptr<LanPayload> record) : m_record(std::move(record)) {}
  LanPayload* Record() const { return m_record.get(); }
  std::unique_ptr<LanPayload> Take() { return std::move(m_record); }

 private:
  std::unique_ptr<LanPayload> m_record;
};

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

 private:
  platform::ui::MessageBus& m_bus;
  std::function<platform::ui::TargetId()> m_activeView;
  std::function<void(const std::u16string&)> m_notice;
  std::function<platform::ui::TargetId()> m_frame;
};
