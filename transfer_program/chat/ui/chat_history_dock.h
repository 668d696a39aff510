// The chat window's history side: the history pane docked to the right of the display, the
// roaming pages asked of the server, and the shared-files list with its window.
//
// The pane is one child widget kept for the window's life, shown while it is open (its
// model's fields carry from one opening to the next). Opening places it:
//   x = display.left − window.left, y = display.top − window.top (the margins);
//   the window widens to display.right + 2x + pane width when it has no room for it;
//   pane.left = display.right + x, pane.top = display.top;
//   pane.bottom = send button.bottom when the pane is taller than window height − 2y,
//   else pane.top + its height.
// Closing moves the window's right edge back to the pane's left edge.
//
// Everything runs on the chat window's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "transfer_program/chat/json_sender.h"
#include "transfer_program/chat/roaming_history.h"
#include "transfer_program/chat/share_list_model.h"

class CMessageDatabase;
class CMsgRecordWnd;
class CShareFileWnd;
class ChatSession;
class MessagingSession;
class QDialog;
class QMenu;
class QWidget;

class ChatHistoryDock : private IJsonSender {
 public:
  // Command ids of the records menu.
  enum : int { kCmdShowLocal = 32847, kCmdShowRoaming = 32848, kCmdClearLocal = 32849 };

  struct Setup {
    QDialog* window = nullptr;      // the chat window
    QWidget* display = nullptr;     // its conversation display
    QWidget* sendButton = nullptr;  // its send button
    CMessageDatabase* database = nullptr;
    const MessagingSession* session = nullptr;
    int32_t friendId = -1;
    std::u16string friendName;
    std::u16string friendIdText;
    std::string dbPath;
    // The window's one frame writer; false when the frame did not go out.
    std::function<bool(const std::string&)> sendJson;
    // The window's receive jobs, which ticked shared files join.
    ISharedFileJobs* sharedJobs = nullptr;
  };

  explicit ChatHistoryDock(Setup setup);
  ~ChatHistoryDock() override;
  ChatHistoryDock(const ChatHistoryDock&) = delete;
  ChatHistoryDock& operator=(const ChatHistoryDock&) = delete;

  CMsgRecordWnd& Pane() { return *m_pane; }
  bool PaneOpen() const;
  void OpenPane(bool roaming);
  void SwitchMode(bool roaming);
  // "清除本地消息" while the pane is open.
  void ClearLocalMessages();
  // WM_HISTORY_CLOSED from the pane's close box.
  void OnHistoryClosed();

  // A page of roaming messages (the pane's page requests and the window's first messages).
  bool RequestRoamingPage(int32_t pageSize, int32_t offset);
  // WM_ROAMING_PAGE_STORED.
  void OnRoamingPageStored(RoamingPageResult result);

  // Button "文件记录".
  void OnFileRecords();
  // WM_SHARED_FILE_LIST with lParam 1: the server's answer text.
  void OnSharedFileAnswer(const std::string& text);
  ShareListModel& ShareList() { return m_shareList; }
  CShareFileWnd* ShareFileWnd() const { return m_shareWnd.get(); }

  // Menu 387; each action carries its command id. `commands` runs a chosen id.
  std::unique_ptr<QMenu> RecordsMenu(std::function<void(int)> commands);

 private:
  int SendJson(const std::string& text) override;
  void Place();

  Setup m_setup;
  // Children of the window, deleted before the models they bind.
  std::unique_ptr<CMsgRecordWnd> m_pane;
  int m_paneHeight = 0;
  std::unique_ptr<RoamingHistory> m_roaming;
  ShareListModel m_shareList;
  std::unique_ptr<CShareFileWnd> m_shareWnd;
};
