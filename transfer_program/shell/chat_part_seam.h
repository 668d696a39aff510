// What the main view calls of the chat windows: they live on their own thread, opened from
// the contacts tree and closed when the messaging session ends.
#pragma once

#include "transfer_program/shell/discovered_device.h"

class ChatPart {
 public:
  virtual ~ChatPart() = default;
  // A click or double click on a member of the contacts tree.
  virtual void OnContactClick(HTREEITEM item, bool doubleClick) = 0;
  // Closes every open chat window.
  virtual void CloseChatWindows() = 0;
  // Command 32827: the recipients chosen, a group-send window.
  virtual void OnGroupSend() {}
};

class NullChatPart final : public ChatPart {
 public:
  void OnContactClick(HTREEITEM, bool) override {}
  void CloseChatWindows() override {}
};
