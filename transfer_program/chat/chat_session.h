// One chat window's conversation without its widgets: who it talks to, sending the user's
// text as function-3 messages and keeping them in data.db, and showing the friend's new and
// unread messages. The window (or a test) supplies the display and the host; everything
// runs on the window's thread, except SendJson, which worker threads call too.
// Its definitions lie in three files, one per direction of the conversation, because the
// sending and receiving halves share no helpers: chat_sending.cpp (text out and the rows of
// sent messages), chat_receiving.cpp (messages in) and chat_window_state.cpp (the window's
// own steps: title, start, close, transfers done, history and the receive folder).
//
// A sent text message, written by the compact writer (keys in byte order, final line feed):
//   [{"fn":3,"params":[{"cmt":"<seconds>","content":[{"type":"1","value":"<Base64>"}],
//     "receiver":"<id>"}]}]
// cmt is "%ld" of the low 32 bits of the seconds. A sent message has one row per params
// object in message_<friend id> (message_-1 in a group-send window): senderid (own id),
// recvid, smt (""), cmt, id "0", content (the array, compact), flag "false", iswho "true";
// the server's acknowledgement confirms it. The rows go in before the frame goes out (the
// acknowledgement, handled on the receive thread, may come before the write returns); a
// frame that does not go out whole takes them back out again.
//
// Received content is an array of items {"type":"1","value":<Base64 text>} and
// {"type":"2","value":{"filename":<Base64>,"md5":..., ...}}.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer_program/chat/chat_display.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/chat/transfer_messages.h"
#include "transfer_program/messaging/message_numbers.h"

class CImServerConnection;
class CMessageDatabase;
class MessagingSession;
namespace Json {
class Value;
}

// Window messages the session posts to its own window besides the chat messages.
constexpr UINT WM_CHAT_CLEAR_INPUT = 0x303;  // WM_CLEAR: the input box is emptied after a send
constexpr UINT WM_CHAT_CLOSE = 0x0010;       // WM_CLOSE: the window goes without further steps

// What the session asks of its window beyond the display. The transfer and history parts
// answer "not in use" until the window has them.
class IChatWindowHost {
 public:
  virtual ~IChatWindowHost() = default;
  // A message box with an OK button and an empty caption, owned by the window.
  virtual void MessageBox(const std::u16string& text) = 0;
  // Posts the window one of its own messages (handled after the current one), packed by its
  // helper (transfer_messages.h).
  virtual void Post(const PackedMessage& message) = 0;
  // A message that carries nothing.
  void Post(UINT message) { Post(PackedMessage{message, 0, 0}); }
  // Asks the server for a page of `count` roaming messages.
  virtual void RequestRoamingPage(int32_t count, int32_t page) = 0;
  // The transfer panel list: in use; asked to close (true when the user agreed); its save
  // folder; every job list and file list emptied; every job done.
  virtual bool TransferListInUse() { return false; }
  virtual bool CloseTransferList() { return true; }
  virtual std::u16string TransferSaveFolder() { return {}; }
  virtual void ClearTransferLists() {}
  virtual bool AllTransfersDone() { return true; }
  // The history pane.
  virtual bool HistoryPaneOpen() { return false; }
  virtual void OpenHistoryPane(bool roaming) { (void)roaming; }
  virtual void SwitchHistoryMode(bool roaming) { (void)roaming; }
  virtual void DeleteHistoryMessages() {}
  // Opens a folder through the desktop (a fixed argv).
  virtual void OpenFolder(const std::u16string& folder) { (void)folder; }
  // Received files (the transfer jobs' side).
  virtual void ClearFileLists() = 0;
  virtual bool HasReceiveJobWithMd5(const std::string& md5) = 0;
  virtual void AddReceivedFile(uint32_t messageId, const std::string& valueJson) = 0;
  virtual void ShowReceivedFiles() = 0;
};

// One receiver of a group send.
struct GroupReceiver {
  std::string userName;   // account name, UTF-8
  std::string groupName;  // UTF-8
  uint32_t userId = 0;    // the number messages go to
};

// The conversation of one window.
struct ChatConversation {
  int32_t friendId = -1;        // -1 in a group-send window
  std::u16string friendIdText;  // the friend id as text
  std::u16string displayName;   // also the window title
  bool isGroup = false;
  std::vector<GroupReceiver> members;  // a group send's receivers, in order
  std::string dbPath;                  // data.db
  int32_t isRead = 1;                  // 0: the friend's first window since the list was loaded
  int32_t group = -1;                  // the group-send number (gid of a file offer)
};

// The window title: the friend's name, or the group-send title with up to two receivers'
// account names.
std::u16string ChatWindowTitle(const ChatConversation& conversation);

class ChatSession {
 public:
  ChatSession(CImServerConnection& connection, MessagingSession& session, CMessageDatabase& database,
              IChatDisplay& display, IChatWindowHost& host, ChatConversation conversation);
  ChatSession(const ChatSession&) = delete;
  ChatSession& operator=(const ChatSession&) = delete;

  const ChatConversation& Conversation() const { return m_conversation; }

  // The current time in seconds since 1970 (tests set a fixed one).
  void SetTimeSource(std::function<int64_t()> now) { m_now = std::move(now); }
  int64_t Now() const { return m_now(); }
  // Writes one frame, answering as CImServerConnection::WriteFrame (tests put a fake
  // connection here).
  using FrameWriter = std::function<int(const std::string& json)>;
  void SetFrameWriter(FrameWriter writer) { m_writeFrame = std::move(writer); }

  // --- the window
  // Dialog start without the widgets: the nickname fallback (written through the session),
  // then the group header or the friend's first messages. The host disables the controls
  // of a group without receivers (NoReceivers()).
  void Start(const std::u16string& computerDisplayName);
  bool NoReceivers() const { return m_conversation.isGroup && m_conversation.members.empty(); }
  // The closing steps: the friend's mail flag cleared, then the transfer list asked; true
  // when the window posted itself its close.
  bool OnClose();
  // WM_TRANSFER_JOB_DONE.
  void OnCheckTransfers(uintptr_t check);
  // The history buttons and commands.
  bool Roaming() const { return m_bRoaming; }
  void SetRoaming(bool roaming) { m_bRoaming = roaming; }
  void OnBnClickedRecords();
  void OnShowLocalRecords();
  void OnShowRoamingRecords();
  void OnClearLocalRecords();
  const std::string& RoamingSmt() const { return m_strRoamingSmt; }
  // The transfer list's save folder when it is in use, else the receive folder.
  void OnBnClickedReceiveFolder(const std::u16string& receiveFolder);

  // --- sending
  // The input box's text: shown as the user's own message, sent to the friend or to every
  // receiver; an empty text only tells the user. The input box is cleared afterwards.
  void OnSend(const std::u16string& input);
  void SendChatMessage(int64_t seconds, const std::string& text, const std::string& receiver);
  // The same message, never stored (transfer notices).
  void SendNoticeMessage(int64_t seconds, const std::string& text, const std::string& receiver);
  // One frame; false (and a line in the display) when it did not go out whole.
  bool SendJson(const std::string& json);
  bool LastSendSucceeded() const { return m_bSent.load(); }
  // The message's rows stored, then the frame; when the frame did not go out, its rows are
  // removed and the unconfirmed row they replaced is put back. True when it went out.
  bool SendStoredMessage(const std::string& json);
  // Stores the rows; *cmts (when given) gets each row's cmt.
  void StoreSentMessage(const std::string& json, std::vector<std::string>* cmts = nullptr);
  void MarkMessageReadById(int32_t friendId, uint32_t messageId);

  // --- the send key
  bool Sending() const { return m_bSending; }
  int32_t SendKey() const { return m_nSendKey; }
  void SetSendKey(int32_t key) { m_nSendKey = key; }
  // After the clear request: the send is over.
  void ClearInput() { m_bSending = false; }

  // --- received messages
  void ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id);
  void LoadUnreadMessages();
  void MarkMessageRead(const std::string& table, const std::string& id);
  void DeleteStoredMessage(uint32_t messageId);

  // The sent function-3 text (public for the file messages that write the same form).
  static std::string TextMessageJson(int64_t seconds, const std::string& text, const std::string& receiver);

 private:
  enum class TypeRule { Exact, Atoi };
  // One element of a received content array; false when it was skipped.
  bool DecodeElement(const Json::Value& element, TypeRule rule, const std::string& smt, const std::string& id,
                     const std::function<void()>& markRead, bool* offerQueued);
  void InsertMessageRow(const std::string& table, const std::vector<std::string>& values);

  CImServerConnection& m_connection;
  MessagingSession& m_session;
  CMessageDatabase& m_database;
  IChatDisplay& m_display;
  IChatWindowHost& m_host;
  ChatConversation m_conversation;
  std::function<int64_t()> m_now;
  FrameWriter m_writeFrame;

  std::atomic<bool> m_bSent{true};
  bool m_bRoaming = false;
  std::string m_strRoamingSmt = "5000000000000";
  std::string m_strLastRoamingSmt;
  bool m_bSending = false;
  int32_t m_nSendKey = kSendKeyEnter;
};
