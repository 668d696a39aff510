/*
 * A fixed-size dialog for one conversation, laid out in dialog units. The constructor builds the
 * widgets, then the display model, the session, the transfers and the history dock, in that order,
 * because each one takes those built before it. Buttons, input signals and key presses go to the
 * session, the transfers or the history dock. Posted messages queue through Post into
 * HandlePosted, which passes anything it does not handle to the transfers and then emits posted.
 * Closing the window is only a request to the session. Actual closing arrives as WM_CHAT_CLOSE,
 * which hides the window and frees it unless the host owns it.
 */
#include "transfer_program/chat/ui/chat_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextCursor>

#include "platform/desktop/launch.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/prompt.h"
#include "platform/ui/rich_text.h"
#include "transfer_program/chat/chat_display.h"
#include "transfer_program/chat/send_key.h"
#include "transfer_program/chat/ui/chat_history_dock.h"
#include "transfer_program/chat/ui/chat_transfers.h"
#include "transfer_program/chat/ui/display_model.h"

namespace {

// The length is passed explicitly, so empty and null-containing strings convert intact.
QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// Dialog units of the template's 8-point font.
QRect Dlu(int x, int y, int w, int h) {
  auto px = [](int v) { return v * 3 / 2; };
  auto py = [](int v) { return v * 13 / 8; };
  return QRect(px(x), py(y), px(w), py(h));
}

// These values are stored as menu-action data. OnEditCommand matches the three edit ones.
constexpr int kCmdEnterSends = 32842;
constexpr int kCmdCtrlEnterSends = 32843;
constexpr int kCmdCopy = 32832;
constexpr int kCmdPaste = 32833;
constexpr int kCmdClear = 32834;

}  // namespace

// Deleting on close is turned off because closing only asks the session. Deletion happens in
// HandlePosted on WM_CHAT_CLOSE.
ChatWindow::ChatWindow(ChatWindowServices services, ChatConversation conversation)
    : QDialog(nullptr), m_services(std::move(services)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  Build();
  m_model = std::make_unique<DisplayModel>(m_display->document(), m_display, m_services.session, m_services.launch);
  m_model->SetConversation(conversation.friendId, conversation.displayName);
  // The title is computed before the conversation is moved into the session.
  const std::u16string title = ChatWindowTitle(conversation);
  m_session = std::make_unique<ChatSession>(m_services.connection, m_services.session, m_services.database, *m_model,
                                            static_cast<IChatWindowHost&>(*this), std::move(conversation));
  m_session->SetSendKey(LoadSendKey());
  MakeTransfers();
  setWindowTitle(Q(title));
  // The dock reads the conversation back from the session, because the local one has been moved
  // from.
  m_history = std::make_unique<ChatHistoryDock>(ChatHistoryDock::Setup{
      this, m_display, Button(kSend), &m_services.database, &m_services.session, m_session->Conversation().friendId,
      m_session->Conversation().displayName, m_session->Conversation().friendIdText, m_session->Conversation().dbPath,
      [this](const std::string& json) { return m_session->SendJson(json); }, m_transfers.get()});

  // With no receivers, every control that sends or opens the records menu is disabled, as is the
  // input.
  if (m_session->NoReceivers()) {
    for (int id : {kSendFiles, kSend, kRecordsMenu, kSendKey}) Button(id)->setEnabled(false);
    m_input->setEnabled(false);
  }
  if (m_session->Conversation().isGroup)
    for (int id : {kRecords, kFileRecords}) Button(id)->setEnabled(false);
  m_input->setFocus();
  // Started last, once every part it may call back into has been built.
  m_session->Start(m_services.computerDisplayName);
}

ChatWindow::~ChatWindow() = default;

void ChatWindow::Build() {
  setObjectName(QStringLiteral("chat_window"));
  // The dialog's size cannot be changed by the user. ChatTransfers changes the fixed width when it
  // docks or removes its list.
  setFixedSize(Dlu(0, 0, 279, 286).size());
  m_display = new platform::ui::RichTextDisplay(this);
  m_display->setObjectName(QStringLiteral("ctl_%1").arg(kDisplay));
  m_display->setGeometry(Dlu(7, 9, 265, 160));
  m_input = new platform::ui::RichTextInput(this);
  m_input->setObjectName(QStringLiteral("ctl_%1").arg(kInput));
  m_input->setGeometry(Dlu(7, 192, 265, 71));
  // The same font the template's edit box used.
  m_input->setFont(QFont(QStringLiteral("新宋体"), 12));
  struct ButtonSpec {
    int id;
    const char16_t* text;
    QRect place;
  } buttons[] = {
      {kSendFiles, u"传送文件", Dlu(11, 174, 44, 14)}, {kFileRecords, u"文件记录", Dlu(60, 174, 44, 14)},
      {kReceiveFolder, u"接收文件夹", Dlu(109, 174, 44, 14)}, {kRecords, u"消息记录", Dlu(158, 174, 35, 14)},
      {kRecordsMenu, u"...", Dlu(192, 174, 10, 14)}, {kFont, u"字  体", Dlu(61, 267, 44, 14)},
      {kClose, u"关  闭", Dlu(177, 267, 44, 14)}, {kSend, u"发 送", Dlu(228, 267, 35, 14)},
      {kSendKey, u"...", Dlu(262, 267, 10, 14)},
  };
  // Each button is named "ctl_<id>", which is how Button() finds it later. With auto-default off,
  // Enter in the dialog does not press a button, and sending by key stays with the input's key
  // hook.
  for (const ButtonSpec& spec : buttons) {
    auto* button = new QPushButton(QString::fromUtf16(spec.text), this);
    button->setObjectName(QStringLiteral("ctl_%1").arg(spec.id));
    button->setGeometry(spec.place);
    button->setFlat(true);
    button->setAutoDefault(false);
  }
  Button(kFont)->hide();
  auto* hidden = new QLabel(this);
  hidden->setObjectName(QStringLiteral("ctl_%1").arg(kHidden));
  hidden->setGeometry(Dlu(186, 0, 15, 13));
  hidden->hide();

  connect(Button(kSend), &QPushButton::clicked, this, [this] { OnSend(); });
  connect(Button(kClose), &QPushButton::clicked, this, [this] { m_session->OnClose(); });
  connect(Button(kRecords), &QPushButton::clicked, this, [this] { m_session->OnBnClickedRecords(); });
  connect(Button(kRecordsMenu), &QPushButton::clicked, this, [this] { RecordsMenu()->exec(QCursor::pos()); });
  connect(Button(kFileRecords), &QPushButton::clicked, this, [this] { m_history->OnFileRecords(); });
  connect(Button(kReceiveFolder), &QPushButton::clicked, this,
          [this] { m_session->OnBnClickedReceiveFolder(m_services.receiveFolder); });
  connect(Button(kSendKey), &QPushButton::clicked, this, [this] { SendKeyMenu()->exec(QCursor::pos()); });
  connect(m_display, &platform::ui::RichTextDisplay::anchorPressed, this,
          [this](const QString& href) { m_model->OnDisplayLink(href); });
  // Posted, so the dropped paths are read from the input after the drop event has finished.
  connect(m_input, &platform::ui::RichTextInput::filesDropped, this, [this] { Post(WM_INPUT_FILES_DROPPED); });
  connect(Button(kSendFiles), &QPushButton::clicked, this, [this] { m_transfers->OnSendFile(); });
  // Warns the user, then empties the input.
  connect(m_input, &platform::ui::RichTextInput::maxTextReached, this, [this] {
    MessageBox(u"输入内容太多，已经超出内存空间");
    m_input->clear();
  });
  // Returns true only when the press counts as a send under the session's send-key setting and
  // sending state. The input then consumes the key. Any other key falls through to normal editing.
  m_input->SetKeyHook([this](QKeyEvent* event) {
    SendKeyPress press;
    press.isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    press.ctrlDown = (event->modifiers() & Qt::ControlModifier) != 0;
    press.inputHasFocus = m_input->hasFocus();
    if (!IsSendKeyPress(m_session->SendKey(), m_session->Sending(), true, press)) return false;
    OnSend();
    return true;
  });
  // The display is target 0 and the input is target 1 for EditMenu.
  for (QWidget* box : {static_cast<QWidget*>(m_display), static_cast<QWidget*>(m_input)}) {
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& at) {
      EditMenu(box == m_display ? 0 : 1)->exec(box->mapToGlobal(at));
    });
  }
}

// Returns null for an id with no button. The callers here only pass ids created in Build.
QPushButton* ChatWindow::Button(int id) const {
  return findChild<QPushButton*>(QStringLiteral("ctl_%1").arg(id));
}

// Sends the input as plain text. Formatting is not passed on.
void ChatWindow::OnSend() { m_session->OnSend(m_input->toPlainText().toStdU16String()); }

void ChatWindow::MessageBox(const std::u16string& text) {
  m_services.prompt.MessageBox(this, text, u"", platform::ui::MB_OK);
}

// Without a file-server factory service, an access built from empty arguments is used. The history
// pane is closed by a direct HandlePosted call, so it is already closed when the transfer call
// that asked for it continues.
void ChatWindow::MakeTransfers() {
  ChatTransfersSetup setup;
  setup.window = this;
  setup.display = m_display;
  setup.sendButton = Button(kSend);
  setup.receiveFolder = m_services.receiveFolder;
  setup.fileServer = m_services.fileServerAccess ? m_services.fileServerAccess() : MakeFileServerAccess({}, {});
  setup.pauses = m_services.transferPauses;
  setup.post = [this](const PackedMessage& message) { Post(message); };
  setup.closeHistoryPane = [this] {
    if (HistoryPaneOpen()) HandlePosted({WM_HISTORY_CLOSED, 0, 0});
  };
  m_transfers = std::make_unique<ChatTransfers>(*m_session, *m_model, m_services.session, m_services.prompt,
                                                m_services.launch, std::move(setup));
}

// Queued on this object's thread. The call is dropped if the window is destroyed before it runs.
void ChatWindow::Post(const PackedMessage& message) {
  QMetaObject::invokeMethod(this, [this, message] { HandlePosted(message); }, Qt::QueuedConnection);
}

// Messages without their own case go to the transfers. posted is emitted after every message, and
// the deletion comes after that emit, so listeners still see a live window.
void ChatWindow::HandlePosted(const PackedMessage& message) {
  switch (message.msg) {
    case WM_CHAT_CLEAR_INPUT:
      m_input->clear();
      m_input->setFocus();
      m_session->ClearInput();
      break;
    case WM_CHAT_LOAD_UNREAD:
      m_session->LoadUnreadMessages();
      break;
    case WM_CHAT_CLOSE:
      hide();
      break;
    case WM_HISTORY_CLOSED:
      // Only a zero wParam closes the history pane.
      if (message.wParam == 0) m_history->OnHistoryClosed();
      break;
    case WM_INPUT_FILES_DROPPED: {
      std::vector<std::u16string> paths;
      for (const QString& path : m_input->DroppedFiles()) paths.push_back(path.toStdU16String());
      m_transfers->OnInputFilesDropped(paths);
      m_input->setFocus();
      break;
    }
    default:
      m_transfers->OnMessage(message);
      break;
  }
  emit posted(message.msg);
  if (message.msg == WM_CHAT_CLOSE && !m_hostOwned) deleteLater();
}

// Handles the session host's messages at once, not through the queue. A close goes through
// HandlePosted directly, so it emits posted and may schedule deletion.
void ChatWindow::OnChatMessage(UINT message, const ChatWindowMessage& data) {
  switch (message) {
    // A new message also brings the window to the front.
    case WM_CHAT_NEW_MESSAGE:
      m_session->ShowIncomingMessage(data.smt, data.content, data.id);
      raise();
      activateWindow();
      break;
    case WM_CHAT_RECENT_MESSAGE:
      m_model->SetRecentShown();
      m_model->AppendMessageText(data.smt, data.content, data.senderId, data.type);
      break;
    case WM_CHAT_RECENT_SEPARATOR:
      m_model->AppendSeparatorLine(true);
      break;
    case WM_CHAT_UNREAD_SEPARATOR:
      m_model->AppendSeparatorLine(false);
      break;
    case WM_CHAT_LOAD_UNREAD:
      m_session->LoadUnreadMessages();
      break;
    case WM_CHAT_SHOW:
      showNormal();
      break;
    case WM_CHAT_CLOSE:
      HandlePosted({WM_CHAT_CLOSE, 0, 0});
      break;
    default:
      break;
  }
}

// Converts the server's offer answer into jobs, keeping its order, and hands them to the
// transfers.
void ChatWindow::OnFileJobs(const FileOfferList& answer) {
  std::vector<FileJob> jobs;
  for (const tagFILEMD5& offered : answer) {
    FileJob job;
    job.md5 = offered.md5;
    job.length = offered.length;
    job.fileName = offered.filename;
    job.uuid = offered.uuid;
    job.appcode = offered.appcode;
    jobs.push_back(std::move(job));
  }
  m_transfers->OnOfferAnswer(std::move(jobs));
}

// The window's transfer and received-file hooks are plain forwards to the transfers.
bool ChatWindow::TransferListInUse() { return m_transfers->ListInUse(); }
bool ChatWindow::CloseTransferList() { return m_transfers->CloseList(); }
std::u16string ChatWindow::TransferSaveFolder() { return m_transfers->SaveFolder16(); }
void ChatWindow::ClearTransferLists() { m_transfers->ClearTransferLists(); }
bool ChatWindow::AllTransfersDone() { return m_transfers->AllTransfersDone(); }
void ChatWindow::ClearFileLists() { m_transfers->ClearFileLists(); }
bool ChatWindow::HasReceiveJobWithMd5(const std::string& md5) { return m_transfers->HasReceiveJob(md5); }
void ChatWindow::AddReceivedFile(uint32_t messageId, const std::string& valueJson) {
  m_transfers->AddReceivedFile(messageId, valueJson);
}
void ChatWindow::ShowReceivedFiles() { m_transfers->ShowReceivedFiles(); }

// A host-supplied page request takes precedence. Otherwise the history dock fetches the page.
void ChatWindow::RequestRoamingPage(int32_t count, int32_t page) {
  if (m_services.requestRoamingPage) m_services.requestRoamingPage(*m_session, count, page);
  else m_history->RequestRoamingPage(count, page);
}

// The history hooks forward to the dock.
bool ChatWindow::HistoryPaneOpen() { return m_history->PaneOpen(); }
void ChatWindow::OpenHistoryPane(bool roaming) { m_history->OpenPane(roaming); }
void ChatWindow::SwitchHistoryMode(bool roaming) { m_history->SwitchMode(roaming); }
void ChatWindow::DeleteHistoryMessages() { m_history->ClearLocalMessages(); }
void ChatWindow::OnRoamingPageStored(RoamingPageResult result) { m_history->OnRoamingPageStored(result); }
void ChatWindow::OnSharedFileList(const std::string& text) { m_history->OnSharedFileAnswer(text); }

// The dock builds the menu. Its three record commands map to session calls, and any other command
// is ignored.
std::unique_ptr<QMenu> ChatWindow::RecordsMenu() {
  return m_history->RecordsMenu([this](int command) {
    switch (command) {
      case ChatHistoryDock::kCmdShowLocal:
        m_session->OnShowLocalRecords();
        break;
      case ChatHistoryDock::kCmdShowRoaming:
        m_session->OnShowRoamingRecords();
        break;
      case ChatHistoryDock::kCmdClearLocal:
        m_session->OnClearLocalRecords();
        break;
      default:
        break;
    }
  });
}

// Opens the folder only if the link policy says that a folder link opens a folder.
void ChatWindow::OpenFolder(const std::u16string& folder) {
  if (DecideLinkAction({LinkKind::Folder, folder}) == LinkAction::OpenFolder) m_services.launch.OpenFolder(folder);
}

// The event is ignored, so the window stays open until the session answers with WM_CHAT_CLOSE.
void ChatWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  m_session->OnClose();
}

// The menu is built anew each time it opens, so the checked entry always reflects the stored
// setting. Each choice is both saved and applied to the session, so it takes effect at once and
// persists.
std::unique_ptr<QMenu> ChatWindow::SendKeyMenu() {
  auto menu = std::make_unique<QMenu>(this);
  QAction* enter = menu->addAction(QStringLiteral("按Enter键发送消息"));
  QAction* ctrlEnter = menu->addAction(QStringLiteral("按Ctrl+Enter键发送消息"));
  enter->setData(kCmdEnterSends);
  ctrlEnter->setData(kCmdCtrlEnterSends);
  enter->setCheckable(true);
  ctrlEnter->setCheckable(true);
  (ReadSendKey() ? enter : ctrlEnter)->setChecked(true);
  connect(enter, &QAction::triggered, this, [this] {
    WriteSendKey(kSendKeyEnter);
    m_session->SetSendKey(kSendKeyEnter);
  });
  connect(ctrlEnter, &QAction::triggered, this, [this] {
    WriteSendKey(kSendKeyCtrlEnter);
    m_session->SetSendKey(kSendKeyCtrlEnter);
  });
  return menu;
}

// The selection is captured when the menu opens, so Copy uses what was selected at that moment.
// Paste is offered only for the input, while Clear works on either box.
std::unique_ptr<QMenu> ChatWindow::EditMenu(int target) {
  QTextEdit* box = target == 0 ? static_cast<QTextEdit*>(m_display) : static_cast<QTextEdit*>(m_input);
  m_menuTarget = target;
  m_selection = box->textCursor().selectedText().toStdU16String();
  auto menu = std::make_unique<QMenu>(this);
  QAction* copy = menu->addAction(QStringLiteral("复  制"));
  QAction* paste = menu->addAction(QStringLiteral("粘  贴"));
  menu->addSeparator();
  QAction* clear = menu->addAction(QStringLiteral("清  空"));
  copy->setData(kCmdCopy);
  paste->setData(kCmdPaste);
  clear->setData(kCmdClear);
  copy->setEnabled(!m_selection.empty());
  paste->setEnabled(target == 1);
  for (QAction* action : {copy, paste, clear})
    connect(action, &QAction::triggered, this, [this, action] { OnEditCommand(action->data().toInt()); });
  return menu;
}

// Clear acts on the box the menu was opened for. Copy with an empty selection, and paste with no
// clipboard text, do nothing.
void ChatWindow::OnEditCommand(int command) {
  switch (command) {
    case kCmdClear:
      (m_menuTarget == 0 ? static_cast<QTextEdit*>(m_display) : static_cast<QTextEdit*>(m_input))->clear();
      break;
    case kCmdCopy:
      if (!m_selection.empty()) m_services.clipboard.SetText(m_selection);
      break;
    case kCmdPaste:
      if (const auto text = m_services.clipboard.GetText()) {
        // Appended at the end as plain text, wherever the caret is.
        QTextCursor cursor(m_input->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(Q(*text));
      }
      break;
    default:
      break;
  }
}
