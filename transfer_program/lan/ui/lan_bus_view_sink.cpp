/*
 * Carries LAN records to the main view over the message bus. Post sends an ordinary record as its
 * own packed message. A device post instead goes into a shared CDevicePosts, and a pass message is
 * posted only when Add asks for one. TakeLanPosts undoes both forms on the GUI thread.
 */
#include "transfer_program/lan/ui/lan_bus_view_sink.h"

#include "transfer_program/shell/ui/bus_message.h"

std::vector<LanViewPost> TakeLanPosts(platform::ui::Message& message) {
  std::vector<LanViewPost> posts;
  auto* payload = dynamic_cast<LanBusPayload*>(message.payload.get());
  if (!payload) return posts;
  // The record is moved out, so taking from the same message again yields null.
  std::unique_ptr<LanPayload> record = payload->Take();
  if (message.msg != WM_LAN_DEVICE_PASS) {
    posts.push_back({message.msg, message.lParam, std::move(record)});
  } else if (auto* pass = dynamic_cast<LanDevicePass*>(record.get()); pass && pass->posts) {
    posts = pass->posts->Take();
  }
  return posts;
}

bool LanBusViewSink::Post(LanViewPost post) {
  const platform::ui::TargetId target = m_activeView();
  if (target == 0) return false;
  if (!CDevicePosts::IsDevicePost(post))
    return PostPacked(m_bus, target, {post.msg, 0, post.lParam}, std::make_unique<LanBusPayload>(std::move(post.record)));
  // When posting the pass fails, PassLost tells the shared queue that no pass is on its way.
  if (m_devices->Add(std::move(post))) {
    auto pass = std::make_unique<LanDevicePass>();
    pass->posts = m_devices;
    if (!PostPacked(m_bus, target, {WM_LAN_DEVICE_PASS, 0, 0}, std::make_unique<LanBusPayload>(std::move(pass))))
      m_devices->PassLost();
  }
  // Device posts report true even without a message sent, since they wait in the shared queue.
  return true;
}

bool LanBusViewSink::PostToFrame(FrameMessage message) {
  const platform::ui::TargetId target = m_frame ? m_frame() : 0;
  if (target == 0) return false;
  return PostPacked(m_bus, target, message.Packed());
}
