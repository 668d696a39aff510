#include "transfer_program/lan/ui/lan_bus_view_sink.h"

bool LanBusViewSink::Post(UINT msg, std::unique_ptr<LanPayload> payload, LPARAM lParam) {
  const platform::ui::TargetId target = m_activeView();
  if (target == 0) return false;
  return m_bus.Post(target, msg, 0, lParam, std::make_unique<LanBusPayload>(std::move(payload)));
}

bool LanBusViewSink::PostToFrame(UINT msg, WPARAM wParam, LPARAM lParam) {
  const platform::ui::TargetId target = m_frame ? m_frame() : 0;
  if (target == 0) return false;
  return m_bus.Post(target, msg, wParam, lParam);
}
