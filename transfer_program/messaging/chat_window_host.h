// One chat window's host: it opens the window from the open request, keeps the window's
// record in the registry from just before the window is created until it is destroyed, and turns the messages of the window's
// inbox into calls on the window, one at a time on the user-interface thread:
//
//   WM_CHAT_INCOMING       ShowIncomingMessage(smt, content, id), then to the foreground
//   WM_CHAT_MODE_CHANGED   the record's roaming flag := the window's
//   WM_CHAT_RECENT         recent-shown set; AppendMessageText(smt, text, sender, id, type)
//   WM_CHAT_RECENT_END     AppendSeparatorLine(SEPARATOR_RECENT)
//   WM_CHAT_UNREAD_END     AppendSeparatorLine(SEPARATOR_UNREAD)
//   WM_CHAT_LOAD_UNREAD    LoadUnreadMessages
//   WM_CHAT_SHOW           shown, restored when minimised
//   WM_CLEAR               ClearInput
//   WM_KEYDOWN             the Enter rule (wParam the key, lParam kKeyCtrlDown when a Ctrl key is down)
//   WM_CLOSE               the window's own record removed, then the window destroyed
//
// Other messages (the window's own, such as WM_CHAT_ROAMING_STORED or WM_CHAT_FILE_JOBS)
// go to the window's own handling (IChatWindow::OnWindowMessage) with their records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer_program/messaging/chat_inbox_messages.h"
#include "transfer_program/messaging/chat_window_registry.h"
#include "transfer_program/messaging/chat_window_seam.h"

// The Enter rule: true when the key sends the input box's text.
struct EnterKeyState {
  UINT key = 0;
  bool ctrlDown = false;  // the left or the right Ctrl key
  bool hasInputBox = false;
  bool inputHasFocus = false;
  bool sending = false;
  bool enterSends = false;  // "按Enter键发送消息"; off: "按Ctrl+Enter键发送消息"
};
bool EnterKeySends(const EnterKeyState& state);

// What every window of the session shares.
struct ChatWindowContext {
  std::u16string userName;   // the account name
  std::string databasePath;  // data.db
};

class CChatWindowHost {
 public:
  CChatWindowHost(ChatWindowRegistry& registry, std::unique_ptr<IChatWindow> window, std::shared_ptr<IChatInbox> inbox)
      : m_registry(registry), m_window(std::move(window)), m_inbox(std::move(inbox)) {}
  ~CChatWindowHost();
  CChatWindowHost(const CChatWindowHost&) = delete;
  CChatWindowHost& operator=(const CChatWindowHost&) = delete;

  // Opens the window and adds its record; false when it could not be created (no record).
  // `recipients` is the group send's list (a copy goes to the window).
  bool Open(const MessageWndOpen& request, const ChatWindowContext& context,
            const std::vector<tagGROUPUSERSLIST>& recipients);
  // One message of the inbox. False when it closed the window: the host is then done.
  bool OnMessage(platform::ThreadMessage& message);

  bool IsOpen() const { return m_key != 0; }
  uint64_t Key() const { return m_key; }
  IChatWindow& Window() { return *m_window; }

 private:
  void Close();

  ChatWindowRegistry& m_registry;
  std::unique_ptr<IChatWindow> m_window;
  std::shared_ptr<IChatInbox> m_inbox;
  uint64_t m_key = 0;
};
