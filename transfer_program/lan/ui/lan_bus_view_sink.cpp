#include "transfer_program/lan/ui/lan_bus_view_sink.h"

#include "transfer_program/shell/ui/bus_message.h"

bool LanBusViewSink::Post(LanViewPost post) {
  const platform::ui::TargetId target = m_activeView();
  if (target == 0) return false;
  return PostPacked(m_bus, target, {post.msg, 0, post.lParam}, std::make_unique<LanBusPayload>(std::move(post.record)));
}

bool LanBusViewSink::PostToFrame(FrameMessage message) {
  const platform::ui::TargetId target = m_frame ? m_frame() : 0;
  if (target == 0) return false;
  return PostPacked(m_bus, target, message.Packed());
}
