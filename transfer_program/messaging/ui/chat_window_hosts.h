// The open chat windows on the GUI thread: each window gets a host (chat_window_host.h)
// and an inbox on the message bus, so every thread reaches it by posting and its messages
// are handled in order on the GUI thread. A window whose host handled WM_CLOSE is dropped
// (with its inbox) once the handler has returned; later posts to it are refused and their
// records freed by the bus.
#pragma once

#include <map>
#include <memory>

#include "platform/ui/message_bus.h"
#include "transfer_program/messaging/chat_part.h"
#include "transfer_program/messaging/chat_window_host.h"

// Makes the chat windows (CMessageWnd).
class IChatWindowFactory {
 public:
  virtual ~IChatWindowFactory() = default;
  virtual std::unique_ptr<IChatWindow> CreateChatWindow() = 0;
};

class ChatWindowHosts final : public IChatWindowOpener {
 public:
  ChatWindowHosts(platform::ui::MessageBus& bus, ChatWindowRegistry& registry, IChatWindowFactory& factory,
                  ChatWindowContext context);
  ~ChatWindowHosts() override;  // every window still open is destroyed, its record removed
  ChatWindowHosts(const ChatWindowHosts&) = delete;
  ChatWindowHosts& operator=(const ChatWindowHosts&) = delete;

  bool OpenChatWindow(const MessageWndOpen& request, const std::vector<tagGROUPUSERSLIST>& recipients) override;
  // What the windows opened from now on share (the account and data.db change with the login).
  void SetContext(ChatWindowContext context) { m_context = std::move(context); }
  size_t Count() const { return m_hosts.size(); }

 private:
  struct Open;
  void Drop(platform::ui::TargetId target);

  platform::ui::MessageBus& m_bus;
  ChatWindowRegistry& m_registry;
  IChatWindowFactory& m_factory;
  ChatWindowContext m_context;
  std::map<platform::ui::TargetId, std::unique_ptr<Open>> m_hosts;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
