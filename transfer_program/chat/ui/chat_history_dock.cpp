/*
 * Builds and drives the chat window's history side. The constructor creates the hidden pane, wires
 * its page requests and close box back here, and gives RoamingHistory this object as its JSON
 * sender. OpenPane opens the pane's model, resizes window and pane, and shows it; OnHistoryClosed
 * shrinks the window back and closes the model. The shared-files window is created on first use,
 * and the records menu maps its actions to command ids.
 */
#include "transfer_program/chat/ui/chat_history_dock.h"

#include <QDialog>
#include <QMenu>

#include "transfer_program/chat/ui/msg_record_wnd.h"
#include "transfer_program/chat/ui/share_file_wnd.h"

ChatHistoryDock::ChatHistoryDock(Setup setup)
    : m_setup(std::move(setup)), m_shareList(*this, *m_setup.sharedJobs, m_setup.friendIdText) {
  CMsgRecordWnd::Owner owner;
  owner.pageRequest = [this](int32_t pageSize, int32_t offset) { RequestRoamingPage(pageSize, offset); };
  owner.closed = [this] { OnHistoryClosed(); };
  m_pane = std::make_unique<CMsgRecordWnd>(*m_setup.database, *m_setup.session, std::move(owner), m_setup.window);
  m_pane->setObjectName(QStringLiteral("history_pane"));
  m_pane->hide();
  // Read once while the pane still has its own height; Place reuses it as the pane's natural
  // height even after setFixedSize changed it.
  m_paneHeight = m_pane->height();
  // The cast picks the private IJsonSender base, so roaming requests go out through SendJson and
  // the window's sendJson.
  m_roaming = std::make_unique<RoamingHistory>(*m_setup.database, static_cast<IJsonSender&>(*this), m_pane->Model(),
                                               m_setup.friendId, m_setup.dbPath);
}

ChatHistoryDock::~ChatHistoryDock() = default;

// 0 when the frame went out; -1 when it did not or when no writer was given.
int ChatHistoryDock::SendJson(const std::string& text) { return m_setup.sendJson && m_setup.sendJson(text) ? 0 : -1; }

bool ChatHistoryDock::PaneOpen() const { return m_pane->Model().IsOpen(); }

void ChatHistoryDock::OpenPane(bool roaming) {
  // An open while the pane is already open neither reopens the model nor moves the pane.
  if (PaneOpen()) return;
  m_pane->Model().Open(roaming, m_setup.friendName, m_setup.friendIdText, m_setup.dbPath);
  Place();
  m_pane->show();
}

void ChatHistoryDock::Place() {
  QDialog& window = *m_setup.window;
  const QRect display = m_setup.display->geometry();
  const QRect send = m_setup.sendButton->geometry();
  const int x = display.x();
  const int y = display.y();
  const int w = m_pane->width();
  const int h = m_paneHeight;
  const int displayRight = display.x() + display.width();
  int windowWidth = window.width();
  // Example: display x 10, width 400, window width 500, pane width 200: 500 − 400 − 20 = 80 < 200,
  // so the window widens to 410 + 20 + 200 = 630, and the pane at 420 ends 10 short of the edge.
  if (windowWidth - display.width() - 2 * x < w) windowWidth = displayRight + 2 * x + w;
  const int top = display.y();
  // Example: window height 600 and y 10 leave 580; a pane 700 high ends at the send button's
  // bottom instead of overrunning the window.
  const int bottom = h > window.height() - 2 * y ? send.y() + send.height() : top + h;
  window.setFixedSize(windowWidth, window.height());
  m_pane->setFixedSize(w, bottom - top);
  m_pane->move(displayRight + x, top);
}

void ChatHistoryDock::SwitchMode(bool roaming) { m_pane->Model().SwitchMode(roaming); }

void ChatHistoryDock::ClearLocalMessages() { m_roaming->OnClearLocalMessages(); }

void ChatHistoryDock::OnHistoryClosed() {
  QDialog& window = *m_setup.window;
  // The pane's x, set by Place, is read before the pane is hidden.
  window.setFixedSize(m_pane->x(), window.height());
  m_pane->hide();
  m_pane->Model().Close();
}

bool ChatHistoryDock::RequestRoamingPage(int32_t pageSize, int32_t offset) {
  return m_roaming->RequestRoamingPage(pageSize, offset);
}

void ChatHistoryDock::OnRoamingPageStored(RoamingPageResult result) { m_roaming->OnRoamingPageStored(result); }

void ChatHistoryDock::OnFileRecords() {
  // Created on the first click and kept; later clicks only refresh the list.
  if (!m_shareWnd) m_shareWnd = std::make_unique<CShareFileWnd>(m_shareList, m_setup.window);
  m_shareList.OnFileRecords();
}

void ChatHistoryDock::OnSharedFileAnswer(const std::string& text) { m_shareList.OnSharedFileAnswer(text); }

std::unique_ptr<QMenu> ChatHistoryDock::RecordsMenu(std::function<void(int)> commands) {
  auto menu = std::make_unique<QMenu>(m_setup.window);
  QAction* local = menu->addAction(QStringLiteral("显示本地消息"));
  QAction* roaming = menu->addAction(QStringLiteral("显示漫游消息"));
  menu->addSeparator();
  QAction* clear = menu->addAction(QStringLiteral("清除本地消息"));
  local->setData(int(kCmdShowLocal));
  roaming->setData(int(kCmdShowRoaming));
  clear->setData(int(kCmdClearLocal));
  for (QAction* action : {local, roaming, clear})
    QObject::connect(action, &QAction::triggered, menu.get(), [commands, action] { commands(action->data().toInt()); });
  return menu;
}
