// The chat window of one conversation: a parentless dialog (every chat window is a
// top-level window) laid out as template 348, its children named ctl_<id>. The
// conversation logic is the ChatSession; this class binds it to the display, the input
// box, the buttons and the menus, and turns the session's posts into queued calls on the
// window's thread.
//
// A posted close (the session's last closing step, or the view's logout) destroys the
// window without the closing steps; closing it from the system runs them (closeEvent).
#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transfer_program/chat/chat_session.h"
#include "transfer_program/chat/file_server_client.h"
#include "transfer_program/chat/transfer_worker.h"
#include "transfer_program/messaging/chat_inbox_messages.h"
#include "transfer_program/messaging/file_md5_job.h"

class QMenu;
class QPushButton;
class ChatHistoryDock;
class ChatTransfers;
class DisplayModel;
namespace platform::ui {
class IClipboard;
class IPrompt;
class RichTextDisplay;
class RichTextInput;
}  // namespace platform::ui
namespace platform::desktop {
class ILaunch;
}  // namespace platform::desktop

// What a chat window is given by the program.
struct ChatWindowServices {
  CImServerConnection& connection;
  MessagingSession& session;
  CMessageDatabase& database;
  platform::ui::IPrompt& prompt;
  platform::ui::IClipboard& clipboard;
  platform::desktop::ILaunch& launch;
  std::u16string computerDisplayName;  // the nickname fallback
  std::u16string receiveFolder;
  // Replaces the window's own roaming page request when set (tests).
  std::function<void(ChatSession&, int32_t count, int32_t page)> requestRoamingPage;
  // Where the file transfers go and who logs in there; empty: the configured place
  // without an account.
  std::function<FILE_SERVER_ACCESS()> fileServerAccess;
  TRANSFER_PAUSES transferPauses;
};

// A message handed to the window from the messaging client: the texts of the message that
// comes with it.
struct ChatWindowMessage {
  std::string id, smt, content;
  int32_t senderId = 0;
  int32_t type = 0;
};

class ChatWindow : public QDialog, private IChatWindowHost {
  Q_OBJECT
 public:
  // Control ids of the template.
  enum : int {
    kDisplay = 1054, kSendFiles = 1060, kFileRecords = 1062, kReceiveFolder = 1061, kRecords = 1030,
    kRecordsMenu = 1031, kInput = 1055, kFont = 1059, kClose = 1027, kSend = 1028, kSendKey = 1029, kHidden = 1058
  };

  ChatWindow(ChatWindowServices services, ChatConversation conversation);
  ~ChatWindow() override;

  ChatSession& Session() { return *m_session; }
  // The file transfers: jobs, offer, the docked panel list (also the shared-file window's
  // receive jobs).
  ChatTransfers& Transfers() { return *m_transfers; }
  DisplayModel& Display() { return *m_model; }
  platform::ui::RichTextDisplay* DisplayControl() const { return m_display; }
  platform::ui::RichTextInput* InputControl() const { return m_input; }
  QPushButton* Button(int id) const;

  // A message of the messaging client, on the window's thread (posted by the inbox).
  void OnChatMessage(UINT message, const ChatWindowMessage& data);
  // WM_UPLOAD_REQUEST 2: the server's answer to the window's file offer.
  void OnFileJobs(const FileOfferList& answer);
  // WM_ROAMING_PAGE_STORED and WM_SHARED_FILE_LIST with lParam 1
  // (the answer's text), as the messaging client posts them; on the window's thread.
  void OnRoamingPageStored(RoamingPageResult result);
  void OnSharedFileList(const std::string& text);
  // The history pane, the roaming pages and the shared-files list.
  ChatHistoryDock& History() { return *m_history; }
  // A window owned by its host is hidden by a posted close and left to the host to delete.
  void SetHostOwned(bool owned) { m_hostOwned = owned; }
  // The send-key menu as the button shows it; its actions carry the command ids.
  std::unique_ptr<QMenu> SendKeyMenu();
  // Menu 387 of button 1031.
  std::unique_ptr<QMenu> RecordsMenu();
  // The edit context menu over the display (0) or the input box (1).
  std::unique_ptr<QMenu> EditMenu(int target);

 signals:
  // Every message the window posted itself, once it is handled.
  void posted(UINT message);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // IChatWindowHost
  void MessageBox(const std::u16string& text) override;
  using IChatWindowHost::Post;
  void Post(const PackedMessage& message) override;
  void RequestRoamingPage(int32_t count, int32_t page) override;
  bool TransferListInUse() override;
  bool CloseTransferList() override;
  std::u16string TransferSaveFolder() override;
  void ClearTransferLists() override;
  bool AllTransfersDone() override;
  void ClearFileLists() override;
  bool HasReceiveJobWithMd5(const std::string& md5) override;
  void AddReceivedFile(uint32_t messageId, const std::string& valueJson) override;
  void ShowReceivedFiles() override;
  bool HistoryPaneOpen() override;
  void OpenHistoryPane(bool roaming) override;
  void SwitchHistoryMode(bool roaming) override;
  void DeleteHistoryMessages() override;
  void OpenFolder(const std::u16string& folder) override;

  void Build();
  void MakeTransfers();
  void HandlePosted(const PackedMessage& message);
  void OnSend();
  void OnEditCommand(int command);

  ChatWindowServices m_services;
  platform::ui::RichTextDisplay* m_display = nullptr;
  platform::ui::RichTextInput* m_input = nullptr;
  std::unique_ptr<DisplayModel> m_model;
  std::unique_ptr<ChatSession> m_session;
  std::unique_ptr<ChatTransfers> m_transfers;  // after the session: its threads use it
  int m_menuTarget = 0;
  std::u16string m_selection;
  bool m_hostOwned = false;
  std::unique_ptr<ChatHistoryDock> m_history;  // goes first: it binds the session and the transfers
};
