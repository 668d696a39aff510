// The messaging client's chat windows made real: ChatWindowBridge is the IChatWindow the
// window hosts call, over one ChatWindow; ChatWindowBridgeFactory makes them with the
// program's services.
//
// The host's calls become the window's chat messages (WM_CHAT_*). What the window does by
// itself reaches the host through the window's inbox: a close the window posted itself
// (the user closed it) posts WM_CLOSE, so the host removes the window's record and destroys
// it; a change of its history mode posts WM_CHAT_MODE_CHANGED, so the record's roaming flag
// follows the session's. The window handles its own send key: the host's Enter rule never
// sends for it (HasInputBox is false). A destroy while one of the window's own boxes is up
// hides the window; it is deleted once the box has returned.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer_program/chat/ui/chat_window.h"
#include "transfer_program/messaging/chat_window_seam.h"
#include "transfer_program/messaging/ui/chat_window_hosts.h"

class ChatWindowBridge final : public IChatWindow {
 public:
  explicit ChatWindowBridge(ChatWindowServices services);
  ~ChatWindowBridge() override;
  ChatWindowBridge(const ChatWindowBridge&) = delete;
  ChatWindowBridge& operator=(const ChatWindowBridge&) = delete;

  void SetConversation(bool isRead, const std::u16string& friendName, const std::u16string& friendId,
                       const std::u16string& groupName, const std::u16string& groupId, const std::u16string& userName,
                       const std::string& databasePath) override;
  void SetGroupSend(int32_t igroup, const std::vector<tagGROUPUSERSLIST>& recipients) override;
  int32_t FriendId() const override { return m_conversation.friendId; }
  bool Create() override;
  void Destroy() override;
  void Show() override;
  void BringToFront() override;
  bool Roaming() const override;
  void SetRecentShown() override {}  // every recent message sets it (WM_CHAT_RECENT_MESSAGE)
  void ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) override;
  void AppendMessageText(const std::string& smt, const std::string& text, const std::string& sender, int32_t senderId,
                         int32_t type) override;
  void AppendSeparatorLine(int kind) override;
  void LoadUnreadMessages() override;
  void OnSend() override;
  void ClearInput() override;
  bool HasInputBox() const override { return false; }
  bool InputHasFocus() const override;
  bool Sending() const override;
  bool EnterSends() const override;
  void AttachInbox(std::weak_ptr<IChatInbox> inbox) override { m_inbox = std::move(inbox); }
  // WM_CHAT_FILE_JOBS 2 to the window's transfers; WM_CHAT_ROAMING_STORED and
  // WM_CHAT_SHARED_FILES (lParam 1) to its history side.
  void OnWindowMessage(platform::ThreadMessage& message) override;

  // The window while it exists (null before Create and after Destroy).
  ChatWindow* Window() const { return m_window.get(); }
  const ChatConversation& Conversation() const { return m_conversation; }

 private:
  class ModalPrompt;
  void Deliver(UINT message, const ChatWindowMessage& data = {});
  void OnPosted(UINT message);

  ChatWindowServices m_services;
  ChatConversation m_conversation;
  std::weak_ptr<IChatInbox> m_inbox;
  std::unique_ptr<ChatWindow> m_window;
  ModalPrompt* m_prompt = nullptr;  // the window's child, while m_window is set
};

class ChatWindowBridgeFactory final : public IChatWindowFactory {
 public:
  // `services` is asked once per window (the display name and receive folder may change).
  explicit ChatWindowBridgeFactory(std::function<ChatWindowServices()> services) : m_services(std::move(services)) {}
  std::unique_ptr<IChatWindow> CreateChatWindow() override;

 private:
  std::function<ChatWindowServices()> m_services;
};
