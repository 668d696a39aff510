/*
 * Turns the host's calls into chat messages for the window, or into direct calls on its controls
 * and session, and drops them while no window exists. Create builds the window with the program's
 * services, except that a ModalPrompt stands in as its prompt so that boxes and dialogs are
 * counted. It marks the window host-owned and routes its posted signal to OnPosted, which passes a
 * close or a mode change to the attached inbox. Destroy cuts that signal first, then deletes the
 * window at once or leaves its deletion to a box still up or an open menu. The window gets its own
 * copy of m_conversation at Create, so SetConversation and SetGroupSend must come before it.
 */
#include "transfer_program/chat/ui/chat_window_bridge.h"

#include <QMenu>
#include <QPushButton>
#include <optional>

#include "platform/base/convert.h"
#include "platform/ui/prompt.h"
#include "platform/ui/rich_text.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/chat/ui/display_model.h"
#include "transfer_program/messaging/chat_window_host.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"

// The window's boxes and file dialogs go through this prompt, a child of the window. Each
// runs its own event loop, which serves the window's inbox: a close served meanwhile (a
// logout while a box is up) only hides the window, which is deleted once the last box has
// returned to the window's code (Destroy).
class ChatWindowBridge::ModalPrompt final : public QObject, public platform::ui::IPrompt {
 public:
  explicit ModalPrompt(platform::ui::IPrompt& prompt) : m_prompt(prompt) {}
  // True while at least one box is up, nested ones included, since a box shown from another box's
  // event loop raises the depth again.
  bool Busy() const { return m_depth > 0; }
  void DeleteWindowWhenDone() { m_deleteWindow = true; }

  // One box or dialog, counted while it is up.
  template <class F>
  auto Run(F&& show) {
    ++m_depth;
    auto result = show();
    // Only the outermost return deletes: with two nested boxes the depth goes 2 to 1 on the inner
    // return (nothing happens) and 1 to 0 on the outer. deleteLater then waits for the event loop,
    // so the window code that called the box runs to its end first.
    if (--m_depth == 0 && m_deleteWindow) parent()->deleteLater();
    return result;
  }

  int MessageBox(QWidget* parent, const std::u16string& text, const std::u16string& caption, UINT type) override {
    return Run([&] { return m_prompt.MessageBox(parent, text, caption, type); });
  }
  std::optional<std::u16string> OpenFile(QWidget* parent, const std::u16string& title,
                                         const std::u16string& filter) override {
    return Run([&] { return m_prompt.OpenFile(parent, title, filter); });
  }
  std::optional<std::u16string> SaveFile(QWidget* parent, const std::u16string& title, const std::u16string& filter,
                                         const std::u16string& initialPath) override {
    return Run([&] { return m_prompt.SaveFile(parent, title, filter, initialPath); });
  }
  std::optional<std::u16string> PickFolder(QWidget* parent, const std::u16string& title,
                                           const std::u16string& initialFolder) override {
    return Run([&] { return m_prompt.PickFolder(parent, title, initialFolder); });
  }
  std::optional<std::vector<std::u16string>> OpenFiles(QWidget* parent, const std::u16string& title,
                                                       const std::u16string& filter) override {
    return Run([&] { return m_prompt.OpenFiles(parent, title, filter); });
  }
  // Shows nothing, so it is not counted.
  void RememberFolder(const std::u16string& folder) override { m_prompt.RememberFolder(folder); }

 private:
  platform::ui::IPrompt& m_prompt;
  int m_depth = 0;
  // Set by Destroy when it hands the window to this prompt; parent() is the window, set in Create.
  bool m_deleteWindow = false;
};

ChatWindowBridge::ChatWindowBridge(ChatWindowServices services) : m_services(std::move(services)) {}

// The bridge's end takes the same path as an explicit Destroy, including the hand-off to a busy
// prompt or an open menu.
ChatWindowBridge::~ChatWindowBridge() { Destroy(); }

// Group name, group id and user name are ignored; only the friend fields, the read flag and the
// database path are recorded for the window Create makes.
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
  // A group send has no single friend: the id is -1 (text "-1") and it counts as read.
  m_conversation.friendId = -1;
  m_conversation.friendIdText = u"-1";
  m_conversation.isGroup = true;
  m_conversation.isRead = 1;
  // Each recipient becomes one GroupReceiver, replacing any earlier list.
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
  // A second Create while a window exists changes nothing and returns false.
  if (m_window) return false;
  // Made first because the window's services hold a reference to it.
  auto prompt = std::make_unique<ModalPrompt>(m_services.prompt);
  m_window = std::make_unique<ChatWindow>(ChatWindowServices{.connection = m_services.connection,
                                                             .session = m_services.session,
                                                             .database = m_services.database,
                                                             .prompt = *prompt,
                                                             .clipboard = m_services.clipboard,
                                                             .launch = m_services.launch,
                                                             .computerDisplayName = m_services.computerDisplayName,
                                                             .receiveFolder = m_services.receiveFolder,
                                                             .requestRoamingPage = m_services.requestRoamingPage,
                                                             .fileServerAccess = m_services.fileServerAccess,
                                                             .transferPauses = m_services.transferPauses},
                                          m_conversation);
  prompt->setParent(m_window.get());
  // As a Qt child the prompt dies with the window; releasing the unique_ptr keeps it from being
  // deleted twice.
  m_prompt = prompt.release();  // the window's child
  m_window->SetHostOwned(true);
  // The window is the context object, so the connection ends when the window is deleted.
  QObject::connect(m_window.get(), &ChatWindow::posted, m_window.get(), [this](UINT message) { OnPosted(message); });
  m_window->show();
  return true;
}

void ChatWindowBridge::Destroy() {
  if (!m_window) return;
  // The window goes now; nothing it does on the way reaches the host.
  QObject::disconnect(m_window.get(), &ChatWindow::posted, nullptr, nullptr);
  m_window->hide();
  // A box still up is running its own event loop inside the window's code, so deleting now would
  // pull the window out from under it; the prompt deletes it after the last box returns.
  if (m_prompt->Busy()) {
    m_prompt->DeleteWindowWhenDone();
    m_prompt = nullptr;
    m_window.release();  // deleted by its prompt
    return;
  }
  m_prompt = nullptr;
  // So do the window's menus: an open one is deleted by the window's code once it has
  // returned, and the window follows it.
  for (QMenu* menu : m_window->findChildren<QMenu*>()) {
    // Only the first visible menu is waited for.
    if (!menu->isVisible()) continue;
    ChatWindow* window = m_window.release();
    // deleteLater, since destroyed fires while the menu is still being torn down.
    QObject::connect(menu, &QObject::destroyed, window, [window] { window->deleteLater(); });
    return;
  }
  // No box and no open menu: the window goes at once.
  m_window.reset();
}

void ChatWindowBridge::OnPosted(UINT message) {
  // Only these two messages cross to the host; any other message the window posted ends here. When
  // the inbox was never attached or has expired, they are dropped too.
  UINT toHost = 0;
  if (message == WM_CHAT_CLOSE) toHost = WM_CLOSE;
  if (message == WM_HISTORY_MODE_CHANGED) toHost = WM_CHAT_MODE_CHANGED;
  if (!toHost) return;
  if (std::shared_ptr<IChatInbox> inbox = m_inbox.lock()) inbox->Post(toHost);
}

void ChatWindowBridge::Deliver(UINT message, const ChatWindowMessage& data) {
  // Before Create and after Destroy every host call lands nowhere.
  if (m_window) m_window->OnChatMessage(message, data);
}

void ChatWindowBridge::OnWindowMessage(platform::ThreadMessage& message) {
  if (!m_window) return;
  switch (message.message) {
    case ChatFileJobsMessage::kId:
      // A null unpack is dropped without a call.
      if (const FileOfferList* jobs = ChatFileJobsMessage::Unpack(message)) m_window->OnFileJobs(*jobs);
      break;
    case ChatRoamingStoredMessage::kId:
      m_window->OnRoamingPageStored(ChatRoamingStoredMessage::Unpack(message.wParam, message.lParam).result);
      break;
    case ChatSharedFilesMessage::kId:
      if (const std::string* text = ChatSharedFilesMessage::Unpack(message)) m_window->OnSharedFileList(*text);
      break;
    // Any other id is ignored.
    default:
      break;
  }
}

// Showing goes through the window's own message handling, not a direct show().
void ChatWindowBridge::Show() { Deliver(WM_CHAT_SHOW); }

void ChatWindowBridge::BringToFront() {
  if (!m_window) return;
  m_window->raise();
  // Raising alone does not take focus; activating gives the window keyboard input.
  m_window->activateWindow();
}

// False when there is no window.
bool ChatWindowBridge::Roaming() const { return m_window && m_window->Session().Roaming(); }

void ChatWindowBridge::ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) {
  ChatWindowMessage data;
  data.id = id;
  data.smt = smt;
  data.content = content;
  // senderId and type stay 0 for an incoming message.
  Deliver(WM_CHAT_NEW_MESSAGE, data);
}

// The sender name is ignored; the window takes names from its own display model.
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
  // Any kind other than SEPARATOR_RECENT gives the unread separator.
  Deliver(kind == SEPARATOR_RECENT ? WM_CHAT_RECENT_SEPARATOR : WM_CHAT_UNREAD_SEPARATOR);
}

void ChatWindowBridge::LoadUnreadMessages() { Deliver(WM_CHAT_LOAD_UNREAD); }

void ChatWindowBridge::OnSend() {
  // A programmatic click runs the same handler as the user's, so the window's send path and send
  // rules apply.
  if (m_window) m_window->Button(ChatWindow::kSend)->click();
}

void ChatWindowBridge::ClearInput() {
  if (!m_window) return;
  m_window->InputControl()->clear();
  // Both the visible control and the session's own input state are cleared.
  m_window->Session().ClearInput();
}

bool ChatWindowBridge::InputHasFocus() const { return m_window && m_window->InputControl()->hasFocus(); }

bool ChatWindowBridge::Sending() const { return m_window && m_window->Session().Sending(); }

bool ChatWindowBridge::EnterSends() const { return m_window && m_window->Session().SendKey() == kSendKeyEnter; }

std::unique_ptr<IChatWindow> ChatWindowBridgeFactory::CreateChatWindow() {
  // With no services function the factory makes no window and returns null.
  if (!m_services) return nullptr;
  return std::make_unique<ChatWindowBridge>(m_services());
}
