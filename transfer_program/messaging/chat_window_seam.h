// The seam between the messaging client and its chat windows: the records that travel with
// the window messages (message_numbers.h), the window as its host calls it, and the inbox
// through which every other thread reaches a window.
//
// A window lives on the user-interface thread behind its inbox. Other threads never call a
// window: they post to its inbox, and the host (chat_window_host.h) turns each message into
// calls on the window, in the order they were posted. A record posted with a message is the
// receiver's from the moment the post succeeds; when the window is gone the inbox frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/sync/thread_queue.h"
#include "transfer_program/messaging/contact_list.h"

// The open request of a conversation (WM_CHAT_OPEN).
struct MessageWndOpen {
  std::string friendName;  // the friend's text in the contact tree
  std::string friendId;
  std::string groupId;
  std::string groupName;
  bool isGrpWnd = false;
  bool isRead = false;   // the friend's conversation was opened before since the login
  int32_t igroup = -1;   // the group-send window's number; -1 for a friend
};

// WM_CHAT_INCOMING: one message from the friend.
struct MessageWndIncoming {
  std::string id;
  std::string smt;
  std::string content;  // the compact JSON text of the message's "content" array
};

// WM_CHAT_RECENT: one element of a stored page.
struct MessageWndRecent {
  FixedText<20> smt;
  FixedText<20> sender;
  std::string text;  // decoded message text or file name
  int32_t type = 1;  // 1 text, 2 file
};

// One chosen recipient of a group send.
struct tagGROUPUSERSLIST {
  FixedText<256> groupName;
  FixedText<256> nickname;
  int32_t friendId = 0;
};

class IChatInbox;

// What the host calls on a chat window (CMessageWnd). User-interface thread only.
class IChatWindow {
 public:
  virtual ~IChatWindow() = default;
  // Texts UTF-16 but the database path (UTF-8).
  virtual void SetConversation(bool isRead, const std::u16string& friendName, const std::u16string& friendId,
                               const std::u16string& groupName, const std::u16string& groupId,
                               const std::u16string& userName, const std::string& databasePath) = 0;
  // A group send: the window's group number and its copy of the recipients.
  virtual void SetGroupSend(int32_t igroup, const std::vector<tagGROUPUSERSLIST>& recipients) = 0;
  // The friend id the window took from SetConversation (-1 for a group send).
  virtual int32_t FriendId() const = 0;
  // Creates the window and shows it normally; false when it could not be created.
  virtual bool Create() = 0;
  virtual void Destroy() = 0;
  // Shown (restored when minimised); brought to the foreground.
  virtual void Show() = 0;
  virtual void BringToFront() = 0;
  virtual bool Roaming() const = 0;
  virtual void SetRecentShown() = 0;
  virtual void ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) = 0;
  virtual void AppendMessageText(const std::string& smt, const std::string& text, const std::string& sender,
                                 int32_t senderId, int32_t type) = 0;
  enum SeparatorKind : int { SEPARATOR_UNREAD = 0, SEPARATOR_RECENT = 1 };
  virtual void AppendSeparatorLine(int kind) = 0;
  virtual void LoadUnreadMessages() = 0;
  virtual void OnSend() = 0;
  virtual void ClearInput() = 0;
  // What the Enter rule reads.
  virtual bool HasInputBox() const = 0;
  virtual bool InputHasFocus() const = 0;
  virtual bool Sending() const = 0;
  virtual bool EnterSends() const = 0;
  // The window's own inbox, handed over before Create: a window that closes itself, or
  // whose roaming flag changes, posts WM_CLOSE or WM_CHAT_MODE_CHANGED there.
  virtual void AttachInbox(std::weak_ptr<IChatInbox> inbox) { (void)inbox; }
  // A message of the inbox that is the window's own (the file offer's answer 0x508, the
  // stored roaming page 0x41F, the shared-file list 0x422), with its record.
  virtual void OnWindowMessage(platform::ThreadMessage& message) { (void)message; }
};

// A window's inbox. Any thread. False when the window is gone: the payload is then freed.
class IChatInbox {
 public:
  virtual ~IChatInbox() = default;
  // A message packed by its helper (chat_inbox_messages.h).
  virtual bool Post(platform::ThreadMessage message) = 0;
  // A message that carries nothing.
  bool Post(UINT msg) { return Post(platform::ThreadMessage{msg, 0, 0, nullptr}); }
};
