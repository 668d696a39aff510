// The window's own steps: title, start, closing, transfers done, history commands and the
// receive folder.
#include "platform/base/format.h"
#include "transfer_program/chat/chat_session.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"

// A group title appends each of the first two receivers' names followed by ", " and then "...":
// members A, B and C give "<name>A, B, ...". An empty group gets a fixed suffix instead.
std::u16string ChatWindowTitle(const ChatConversation& conversation) {
  if (!conversation.isGroup) return conversation.displayName;
  std::u16string title = conversation.displayName;
  if (conversation.members.empty()) return title + u" 无";
  for (size_t i = 0; i < conversation.members.size() && i < 2; ++i)
    title += platform::Format(u"%s, ", Utf8ToWide(conversation.members[i].userName));
  return title + u"...";
}

void ChatSession::Start(const std::u16string& computerDisplayName) {
  // The fallback runs first, so the group header below and later sent messages use the nickname.
  if (m_session.OwnNickname().empty()) m_session.SetOwnNickname(computerDisplayName);
  if (m_conversation.isGroup) {
    std::u16string header = m_session.OwnNickname();
    // The header line comes first, then one line per receiver of name, two spaces and group name.
    // Each line ends in a line feed, and all of them form one message under the own nickname.
    std::vector<std::u16string> lines{u".群发对象："};
    for (const GroupReceiver& r : m_conversation.members)
      lines.push_back(platform::Format(u" %s  %s", Utf8ToWide(r.userName), Utf8ToWide(r.groupName)));
    if (m_conversation.members.empty()) lines.push_back(u" 对象为空");
    std::u16string body;
    for (const std::u16string& line : lines) body += line + u"\n";
    m_display.AppendMessage(m_now(), body, header);
    return;
  }
  // A first window asks for one roaming page of 5 messages, page 0. isRead is then set to 1, so a
  // later Start asks for the unread messages instead.
  if (m_conversation.isRead == 0) {
    m_host.RequestRoamingPage(5, 0);
    m_conversation.isRead = 1;
  } else {
    m_host.Post(WM_CHAT_LOAD_UNREAD);
  }
}

bool ChatSession::OnClose() {
  // The mail flag is cleared only when the users table exists; a unit that does not open skips it,
  // and closing still goes on.
  if (!m_conversation.friendIdText.empty()) {
    DbUnit unit(m_database, m_conversation.dbPath);
    bool exists = false;
    if (unit.IsOpen() && unit->TableExists(kUsersTable, &exists) == 0 && exists)
      unit->ClearFriendMailFlag(kUsersTable, WideToUtf8(m_conversation.friendIdText));
  }
  if (m_host.TransferListInUse()) {
    // When the user declines, the window stays: no close is posted and false is returned.
    if (!m_host.CloseTransferList()) return false;
  } else {
    m_host.ClearTransferLists();
  }
  m_host.Post(WM_CHAT_CLOSE);
  return true;
}

void ChatSession::OnCheckTransfers(uintptr_t check) {
  // Only the job-done check value can close the window, and only when the host reports every
  // transfer done.
  if (check == kJobDoneCheck && m_host.AllTransfersDone())
    m_host.Post(TransferEventMessage{kTransferEventClose}.Pack());
}

void ChatSession::OnBnClickedRecords() {
  // Unlike the two show commands, this does nothing while the pane is already open.
  if (m_host.TransferListInUse() || m_host.HistoryPaneOpen()) return;
  m_bRoaming = false;
  m_host.OpenHistoryPane(false);
  m_host.Post(WM_HISTORY_MODE_CHANGED);
}

void ChatSession::OnShowLocalRecords() {
  if (m_host.TransferListInUse()) return;
  m_bRoaming = false;
  if (m_host.HistoryPaneOpen()) m_host.SwitchHistoryMode(false);
  else m_host.OpenHistoryPane(false);
}

void ChatSession::OnShowRoamingRecords() {
  if (m_host.TransferListInUse()) return;
  m_bRoaming = true;
  if (m_host.HistoryPaneOpen()) m_host.SwitchHistoryMode(true);
  else m_host.OpenHistoryPane(true);
  m_host.Post(WM_HISTORY_MODE_CHANGED);
}

void ChatSession::OnClearLocalRecords() {
  if (!m_host.HistoryPaneOpen()) return;
  m_host.DeleteHistoryMessages();
  // The roaming position returns to the same starting value as the member initializer.
  m_strRoamingSmt = "5000000000000";
  m_strLastRoamingSmt.clear();
}

void ChatSession::OnBnClickedReceiveFolder(const std::u16string& receiveFolder) {
  m_host.OpenFolder(m_host.TransferListInUse() ? m_host.TransferSaveFolder() : receiveFolder);
}
