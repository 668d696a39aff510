// A packed window message onto the message bus.
#pragma once

#include <memory>

#include "platform/ui/message_bus.h"
#include "transfer_program/shell/window_message.h"

// Any thread. False when not delivered (the payload is then freed).
inline bool PostPacked(platform::ui::MessageBus& bus, platform::ui::TargetId target, const PackedMessage& message,
                       std::unique_ptr<platform::ui::MessagePayload> payload = {}) {
  return bus.Post(target, message.msg, message.wParam, message.lParam, std::move(payload));
}
