/*
 * Drives one chat window on the user-interface thread. Open fills the window from the open
 * request, registers the window's record with the host's inbox, and then creates the window.
 * OnMessage turns each inbox message into calls on the window. Close removes the record and
 * destroys the window. m_key is nonzero exactly while the record is registered, so messages before
 * Open or after Close are refused, and a second Open fails.
 */
#include "transfer_program/messaging/chat_window_host.h"

#include "platform/base/convert.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"

namespace {

// Shown as the friend name of every group-send window.
constexpr char16_t kGroupSendName[] = u"群发: ";

std::u16string Wide(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

}  // namespace

// True only when the window has an input box, no send is running, the key is Enter and the input
// box has focus; then the setting decides: with enterSends off, Enter alone gives false and
// Ctrl+Enter gives true.
bool EnterKeySends(const EnterKeyState& state) {
  if (!state.hasInputBox || state.sending || state.key != VK_RETURN || !state.inputHasFocus) return false;
  return state.enterSends || state.ctrlDown;
}

CChatWindowHost::~CChatWindowHost() {
  if (m_key) Close();
}

bool CChatWindowHost::Open(const MessageWndOpen& request, const ChatWindowContext& context,
                           const std::vector<tagGROUPUSERSLIST>& recipients) {
  // Fails without touching the registry when the host is already open or was given no window.
  if (m_key || !m_window) return false;
  MessageWndFormat record;
  record.window = m_inbox;
  if (request.isGrpWnd) {
    m_window->SetConversation(true, kGroupSendName, Wide(request.friendId), Wide(request.groupName),
                              Wide(request.groupId), context.userName, context.databasePath);
    m_window->SetGroupSend(request.igroup, recipients);
    // Group-send records carry friend id -1, so FindFriendWindow never returns them for a real
    // friend id; their key and igroup tell them apart.
    record.friendId = -1;
    record.igroup = request.igroup;
    record.isGroup = true;
  } else {
    m_window->SetConversation(request.isRead, Wide(request.friendName), Wide(request.friendId),
                              Wide(request.groupName), Wide(request.groupId), context.userName,
                              context.databasePath);
    // The friend's record takes the id as the window parsed it, not the request's text.
    record.friendId = m_window->FriendId();
    record.igroup = -1;
  }
  m_window->AttachInbox(m_inbox);
  // The record is there before the window starts: what the window asks the server at its
  // start may be answered at once, and the answer is posted to the window's inbox, which
  // holds it until the window exists.
  m_key = m_registry.Add(std::move(record));
  // On failure the record added above is removed again, so a false return leaves no record and the
  // host closed.
  if (!m_window->Create()) {
    m_registry.Remove(m_key);
    m_key = 0;
    return false;
  }
  // The roaming flag is read only after Create, and again on each WM_CHAT_MODE_CHANGED.
  m_registry.SetRoaming(m_key, m_window->Roaming());
  return true;
}

bool CChatWindowHost::OnMessage(platform::ThreadMessage& message) {
  // Before Open succeeds or after Close, every message is refused with false.
  if (!m_key) return false;
  switch (message.message) {
    case ChatIncomingMessage::kId:
      if (auto* record = message.PayloadAs<MessageWndIncoming>()) {
        // The record is moved out and the message's payload released before the window is called,
        // so the window works on the local copy.
        const MessageWndIncoming incoming = std::move(*record);
        message.payload.reset();
        m_window->ShowIncomingMessage(incoming.smt, incoming.content, incoming.id);
        m_window->BringToFront();
      }
      break;
    case WM_CHAT_MODE_CHANGED:
      m_registry.SetRoaming(m_key, m_window->Roaming());
      break;
    case ChatRecentMessage::kId:
      if (auto* record = message.PayloadAs<MessageWndRecent>()) {
        const MessageWndRecent recent = std::move(*record);
        message.payload.reset();
        m_window->SetRecentShown();
        m_window->AppendMessageText(recent.smt.Str(), recent.text, recent.sender.Str(),
                                    SaturatingAtoi(recent.sender.View()), recent.type);
      }
      break;
    case WM_CHAT_RECENT_END:
      m_window->AppendSeparatorLine(IChatWindow::SEPARATOR_RECENT);
      break;
    case WM_CHAT_UNREAD_END:
      m_window->AppendSeparatorLine(IChatWindow::SEPARATOR_UNREAD);
      break;
    case WM_CHAT_LOAD_UNREAD:
      m_window->LoadUnreadMessages();
      break;
    case WM_CHAT_SHOW:
      m_window->Show();
      break;
    case WM_CLEAR:
      m_window->ClearInput();
      break;
    case ChatKeyDownMessage::kId: {
      // The Enter rule's state is read fresh from the window on each key press.
      const ChatKeyDownMessage key = ChatKeyDownMessage::Unpack(message.wParam, message.lParam);
      EnterKeyState state;
      state.key = key.key;
      state.ctrlDown = key.ctrlDown;
      state.hasInputBox = m_window->HasInputBox();
      state.inputHasFocus = m_window->InputHasFocus();
      state.sending = m_window->Sending();
      state.enterSends = m_window->EnterSends();
      if (EnterKeySends(state)) m_window->OnSend();
      break;
    }
    case WM_CLOSE:
      Close();
      // False tells the caller the host is done; the window is already destroyed by then.
      return false;
    default:
      m_window->OnWindowMessage(message);
      break;
  }
  return true;
}

void CChatWindowHost::Close() {
  // The record goes first: nobody finds the window while it is being destroyed.
  m_registry.Remove(m_key);
  // A zero key marks the host closed, so the destructor does not close it a second time.
  m_key = 0;
  m_window->Destroy();
}
