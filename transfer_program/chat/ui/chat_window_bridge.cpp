#include "transfer_program/chat/ui/chat_window_bridge.h"

#include <QPushButton>

#include "platform/base/convert.h"
#include "platform/ui/rich_text.h"
#include "transfer_program/chat/ui/display_model.h"
#include "transfer_program/messaging/chat_window_host.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"

ChatWindowBridge::ChatWindowBridge(ChatWindowServices services) : m_services(std::move(services)) {}

ChatWindowBridge::~ChatWindowBridge() { Destroy(); }

void ChatWindowBridge::SetConversation(bool isRead, const std::u16string& friendName, const std::u16string& friendId,
                                       const std::u16string&, const std::u16string&, const std::u16string&,
                                       const std::string& databasePath) {
  m_conversation.friendIdText = friendId;
  m_conversation.friendId = SaturatingAtoi(platform::Utf16ToUtf8(friendId));
  m_conversation.displayName = friendName;
  m_conversation.dbPath = databasePath;
  m_conversation.isRead = isRead ? 1 : 0;
}

void ChatWindowBridge::SetGroupSend(int32_t igroup, const std::vector<tagGROUPUSERSLIST>& recipients) {
  m_conversation.group = igroup;
  m_conversation.friendId = -1;
  m_conversation.friendIdText = u"-1";
  m_conversation.isGroup = true;
  m_conversation.isRead = 1;
  m_conversation.members.clear();
  for (const tagGROUPUSERSLIST& recipient : recipients) {
    GroupReceiver receiver;
    receiver.userName = recipient.nickname.Str();
    receiver.groupName = recipient.groupName.Str();
    receiver.userId = uint32_t(recipient.friendId);
    m_conversation.members.push_back(std::move(receiver));
  }
}

bool ChatWindowBridge::Create() {
  if (m_window) return false;
  m_window = std::make_unique<ChatWindow>(m_services, m_conversation);
  m_window->SetHostOwned(true);
  QObject::connect(m_window.get(), &ChatWindow::posted, m_window.get(), [this](UINT message) { OnPosted(message); });
  m_window->show();
  return true;
}

void ChatWindowBridge::Destroy() {
  if (!m_window) return;
  // The window goes now; nothing it does on the way reaches the host.
  QObject::disconnect(m_window.get(), &ChatWindow::posted, nullptr, nullptr);
  m_window->hide();
  m_window.reset();
}

void ChatWindowBridge::OnPosted(UINT message) {
  UINT toHost = 0;
  if (message == WM_CHAT_CLOSE) toHost = WM_CLOSE;
  if (message == WM_HISTORY_MODE_CHANGED) toHost = WM_CHAT_MODE_CHANGED;
  if (!toHost) return;
  if (std::shared_ptr<IChatInbox> inbox = m_inbox.lock()) inbox->Post(toHost);
}

void ChatWindowBridge::Deliver(UINT message, const ChatWindowMessage& data) {
  if (m_window) m_window->OnChatMessage(message, data);
}

void ChatWindowBridge::OnWindowMessage(platform::ThreadMessage& message) {
  if (!m_window) return;
  switch (message.message) {
    case WM_CHAT_FILE_JOBS:
      if (message.wParam != 2) break;
      if (const FileOfferList* jobs = message.PayloadAs<FileOfferList>()) m_window->OnFileJobs(*jobs);
      break;
    case WM_CHAT_ROAMING_STORED:
      m_window->OnRoamingPageStored(uint32_t(message.wParam));
      break;
    case WM_CHAT_SHARED_FILES:
      if (message.lParam != 1) break;
      if (const std::string* text = message.PayloadAs<std::string>()) m_window->OnSharedFileList(*text);
      break;
    default:
      break;
  }
}

void ChatWindowBridge::Show() { Deliver(WM_CHAT_SHOW); }

void ChatWindowBridge::BringToFront() {
  if (!m_window) return;
  m_window->raise();
  m_window->activateWindow();
}

bool ChatWindowBridge::Roaming() const { return m_window && m_window->Session().Roaming(); }

void ChatWindowBridge::ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) {
  ChatWindowMessage data;
  data.id = id;
  data.smt = smt;
  data.content = content;
  Deliver(WM_CHAT_NEW_MESSAGE, data);
}

void ChatWindowBridge::AppendMessageText(const std::string& smt, const std::string& text, const std::string&,
                                         int32_t senderId, int32_t type) {
  ChatWindowMessage data;
  data.smt = smt;
  data.content = text;
  data.senderId = senderId;
  data.type = type;
  Deliver(WM_CHAT_RECENT_MESSAGE, data);
}

void ChatWindowBridge::AppendSeparatorLine(int kind) {
  Deliver(kind == 1 ? WM_CHAT_RECENT_SEPARATOR : WM_CHAT_UNREAD_SEPARATOR);
}

void ChatWindowBridge::LoadUnreadMessages() { Deliver(WM_CHAT_LOAD_UNREAD); }

void ChatWindowBridge::OnSend() {
  if (m_window) m_window->Button(ChatWindow::kSend)->click();
}

void ChatWindowBridge::ClearInput() {
  if (!m_window) return;
  m_window->InputControl()->clear();
  m_window->Session().ClearInput();
}

bool ChatWindowBridge::InputHasFocus() const { return m_window && m_window->InputControl()->hasFocus(); }

bool ChatWindowBridge::Sending() const { return m_window && m_window->Session().Sending(); }

bool ChatWindowBridge::EnterSends() const { return m_window && m_window->Session().SendKey() == 1; }

std::unique_ptr<IChatWindow> ChatWindowBridgeFactory::CreateChatWindow() {
  if (!m_services) return nullptr;
  return std::make_unique<ChatWindowBridge>(m_services());
}
