/*
 * Runs a chat window's file transfers on the window's thread. The constructor builds two bridges
 * back to this object, the job table with its worker factory, the file offer and the receive
 * actions, and all of them share one party taken from the conversation. Worker reports, posted
 * requests and panel-list events all end up in OnMessage or OnTransferEvent, which send each one
 * to the job table, the receive actions, the session or the panel list model. The docked list is
 * created by ShowTransferPanels and torn down by CloseListWindow. The job table holds the panel
 * bridge only while the list exists.
 */
#include "transfer_program/chat/ui/chat_transfers.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <mutex>

#include "platform/ui/prompt.h"
#include "transfer_program/chat/chat_display.h"
#include "transfer_program/chat/chat_session.h"
#include "transfer_program/chat/shared_file_entry.h"
#include "transfer_program/chat/ui/display_model.h"
#include "transfer_program/chat/ui/offer_prompts.h"
#include "transfer_program/chat/ui/transfer_panel_list.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"

// A worker's or the offer thread's way to the window's thread. Cut() ends it: later reports
// are dropped, and reports still queued die with their target.
class TransferBridge final : public ITransferWindow {
 public:
  // The target is the QObject whose thread runs every delivered call. Both callbacks are fixed
  // here and copied into each queued call.
  TransferBridge(QObject* target, std::function<void(const TRANSFER_REPORT&)> deliver,
                 std::function<void(const std::string&)> box)
      : m_target(target), m_deliver(std::move(deliver)), m_box(std::move(box)) {}

  // The lock is held while the call is queued, so a concurrent Cut either happens before, and the
  // report is dropped, or after the call is already queued. The lambda carries its own copy of the
  // callback, so it does not touch the bridge when it runs.
  void Post(TRANSFER_REPORT report) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_target) return;
    QMetaObject::invokeMethod(
        m_target, [deliver = m_deliver, report = std::move(report)] { deliver(report); }, Qt::QueuedConnection);
  }
  // Reaches the window's message box from another thread. It follows the same cut rule as Post.
  void MessageBox(const std::string& text) override {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_target) return;
    QMetaObject::invokeMethod(m_target, [box = m_box, text] { box(text); }, Qt::QueuedConnection);
  }
  // Once this returns, no further call can be queued, because Post and MessageBox test the target
  // under the same lock.
  void Cut() {
    std::lock_guard<std::mutex> g(m_lock);
    m_target = nullptr;
  }

 private:
  // Guards only m_target. The callbacks are const and set once in the constructor.
  std::mutex m_lock;
  QObject* m_target;
  const std::function<void(const TRANSFER_REPORT&)> m_deliver;
  const std::function<void(const std::string&)> m_box;
};

namespace {

// Takes a snapshot of the conversation for the offer and the receive actions. Group members keep
// their userIds in the conversation's order, and NotifyAll walks this list.
CHAT_PARTY PartyOf(const ChatConversation& c) {
  CHAT_PARTY party;
  party.friendId = c.friendId;
  party.friendIdText = WideToUtf8(c.friendIdText);
  party.group = c.group;
  party.isGroup = c.isGroup;
  for (const GroupReceiver& member : c.members) party.members.push_back(member.userId);
  return party;
}

// The length is passed explicitly, so embedded nulls are kept and an empty string gives an empty
// QString.
QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

}  // namespace

// Maps the session's bool onto the IJsonSender convention: 0 for sent, -1 for failed.
int SessionJsonSender::SendJson(const std::string& text) { return m_session.SendJson(text) ? 0 : -1; }

// m_party is computed in the initializer list, so it is fixed for the object's lifetime even if
// the session's conversation changes later.
ChatTransfers::ChatTransfers(ChatSession& session, DisplayModel& display, MessagingSession& messaging,
                             platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch, ChatTransfersSetup setup)
    : m_session(session),
      m_display(display),
      m_messaging(messaging),
      m_prompt(prompt),
      m_launch(launch),
      m_setup(std::move(setup)),
      m_party(PartyOf(session.Conversation())),
      m_sender(session) {
  // Shared by both bridges. It runs on the window's thread and shows an OK box with an empty
  // title.
  auto box = [this](const std::string& text) {
    m_prompt.MessageBox(m_setup.window, Utf8ToWide(text), u"", platform::ui::MB_OK);
  };
  // Chat-bridge reports are repacked into a PackedMessage, so worker reports go through the same
  // OnMessage dispatch as posted messages. Panel-bridge reports go straight to the list model.
  m_chatBridge = std::make_shared<TransferBridge>(
      this, [this](const TRANSFER_REPORT& r) { OnMessage({r.message, r.wParam, r.lParam}); }, box);
  m_panelBridge = std::make_shared<TransferBridge>(
      this, [this](const TRANSFER_REPORT& r) { OnPanelReport(r); }, box);
  // The worker factory and the job table both hold the chat bridge. The panel bridge reaches the
  // job table only through SetPanelList in ShowTransferPanels.
  m_jobs = std::make_unique<JobTable>(std::make_shared<CWorkerFactory>(m_setup.fileServer, m_chatBridge, m_setup.pauses),
                                      m_chatBridge);
  // Both hold a reference to *m_jobs, so they are created after it and must be destroyed before
  // it.
  m_offer = std::make_unique<CFileOffer>(*m_jobs, static_cast<IOfferWindow&>(*this), m_party);
  m_actions = std::make_unique<CReceiveActions>(*m_jobs, static_cast<IReceiveActionsHost&>(*this), m_party);
}

// The bridges are cut first, so reports that workers send while they are being joined are dropped
// instead of queued to an object that is going away. The reset order is the reverse of
// construction, because the actions and the offer reference the job table.
ChatTransfers::~ChatTransfers() {
  m_chatBridge->Cut();
  m_panelBridge->Cut();
  m_actions.reset();
  m_offer.reset();  // joins the offer threads
  m_jobs.reset();   // joins the workers
}

// If the user cancels the file chooser, the history pane is already closed and roaming is off, but
// no panel list is shown.
void ChatTransfers::OnSendFile() {
  if (m_setup.closeHistoryPane) m_setup.closeHistoryPane();
  m_session.SetRoaming(false);
  if (!m_offer->ChooseFiles()) return;
  StartOffer();
}

// The history pane and roaming are left alone when none of the dropped paths made it into the
// outgoing list.
void ChatTransfers::OnInputFilesDropped(const std::vector<std::u16string>& paths) {
  m_offer->ListDroppedFiles(paths);
  if (m_jobs->Outgoing().empty()) return;
  if (m_setup.closeHistoryPane) m_setup.closeHistoryPane();
  m_session.SetRoaming(false);
  StartOffer();
}

// Guarded again so that a call with nothing to send never creates an empty panel list.
void ChatTransfers::StartOffer() {
  if (m_jobs->Outgoing().empty()) return;
  ShowTransferPanels();
  m_offer->StartOffer();
}

void ChatTransfers::OnOfferAnswer(std::vector<FileJob> answer) {
  m_offer->OnOfferAnswer(std::move(answer), m_session.Now());
}

// Unpacks each transfer message by its id and returns true once it is handled. ChatWindow ignores
// the return value.
bool ChatTransfers::OnMessage(const PackedMessage& message) {
  const WPARAM wParam = message.wParam;
  const LPARAM lParam = message.lParam;
  switch (message.msg) {
    case UploadRequestMessage::kId: {
      // The server's answer comes with its list through OnOfferAnswer.
      const auto request = UploadRequestMessage::Unpack(wParam, lParam);
      if (request.code != kUploadOfferAnswer) m_jobs->OnUploadRequest(request.code, request.jobId);
      return true;
    }
    case TransferSlotFreeMessage::kId:
      // Tells the job table that a transfer slot is free, using the unpacked value.
      m_jobs->OnTransferSlotFree(TransferSlotFreeMessage::Unpack(wParam, lParam).value);
      return true;
    // Both retry messages use one unpack routine that needs the message id to tell download from
    // upload.
    case WM_DOWNLOAD_RETRY:
      m_jobs->OnDownloadRetry(TransferRetryMessage::Unpack(message.msg, wParam, lParam).jobId);
      return true;
    case WM_UPLOAD_RETRY:
      m_jobs->OnUploadRetry(TransferRetryMessage::Unpack(message.msg, wParam, lParam).jobId);
      return true;
    case ReceiveActionMessage::kId: {
      const auto action = ReceiveActionMessage::Unpack(wParam, lParam);
      m_actions->OnReceivePanelAction(action.code, action.jobId, m_session.Now());
      return true;
    }
    // A job has ended. The session is asked to recheck the transfers, with the check value from
    // the message.
    case JobDoneMessage::kId:
      m_session.OnCheckTransfers(JobDoneMessage::Unpack(wParam, lParam).check);
      return true;
    case TransferEventMessage::kId:
      OnTransferEvent(TransferEventMessage::Unpack(wParam, lParam));
      return true;
    // This is posted by ShowTransferPanels after a merge, so the model sees the new panels only
    // after the current message has finished. It is ignored if the list has closed in the
    // meantime.
    case NewPanelsMessage::kId:
      if (m_list) m_list->Model().OnNewPanels(NewPanelsMessage::Unpack(wParam, lParam).value);
      return true;
    // Progress and notices take the same path as the panel-bridge reports.
    case WM_TRANSFER_SEND_PROGRESS:
    case TransferNoticeMessage::kId:
    case WM_TRANSFER_RECEIVE_PROGRESS:
      OnPanelReport(TRANSFER_REPORT::Of(message));
      return true;
    default:
      return false;
  }
}

void ChatTransfers::OnPanelReport(const TRANSFER_REPORT& report) {
  if (m_list) m_list->Model().OnReport(report);
}

// Close tears the list down only while its model is open, but it sets the confirmation flag in
// every case. Keep clears it again. CloseList returns this flag after asking the model to close,
// so the flag reflects whichever event came last.
void ChatTransfers::OnTransferEvent(const TransferEventMessage& event) {
  switch (event.code) {
    case kTransferEventClose:
      if (m_list && m_list->Model().Open()) {
        QWidget* window = m_setup.window;
        // The window is restored before its width is fixed, so the new width applies to the normal
        // window.
        if (window->isMinimized()) window->showNormal();
        // The window ends where the list began.
        window->setFixedWidth(m_list->geometry().left());
        StopAllTransfers();
        m_list->Model().ClearPanels();
        CloseListWindow();
      }
      m_closeConfirmed = true;
      return;
    case kTransferEventKeep:
      m_closeConfirmed = false;
      return;
    case kTransferEventUploadDone:
      OnUploadComplete(event.jobId);
      return;
    default:
      return;
  }
}

// CompleteUpload yields a name only for an upload it completes. Without a name, no line or notice
// is shown, but the job-done message is still posted so the session rechecks its transfers.
void ChatTransfers::OnUploadComplete(int32_t jobId) {
  if (const auto name = m_jobs->CompleteUpload(jobId)) {
    const int64_t now = m_session.Now();
    ShowTransferLine(now, u"  [" + Utf8ToWide(*name) + u"] 上传完毕", nullptr);
    NotifyAll("【系统通知】：[" + *name + "] 文件上传完毕，请您及时查阅！", now);
  }
  PostToSelf(JobDoneMessage{}.Pack());
}

// A one-to-one chat gets a single notice sent to the friend's id text. A group gets one notice per
// member, addressed by the member's decimal id, for example 1024 gives "1024".
void ChatTransfers::NotifyAll(const std::string& text, int64_t now) {
  if (!m_party.isGroup) {
    SendNoticeMessage(m_party.friendIdText, text, now);
    return;
  }
  for (uint32_t member : m_party.members) SendNoticeMessage(std::to_string(member), text, now);
}

// The job table returns the message ids of the stored offers. Each one is deleted from the
// session's store.
void ChatTransfers::StopAllTransfers() {
  for (int32_t messageId : m_jobs->StopAllTransfers()) m_session.DeleteStoredMessage(uint32_t(messageId));
}

// Needs m_list to be set. The job table is detached first so that no more reports go to a list
// that is closing. m_list is cleared before the deletion, so ListInUse and SaveFolder16 already
// see no list.
void ChatTransfers::CloseListWindow() {
  m_jobs->SetPanelList(nullptr);
  CTransferPanelList* list = m_list.data();
  m_list.clear();
  // The list may be inside one of its own handlers (its close question).
  list->hide();
  list->deleteLater();
}

// On first use the list is created and placed to the right of the display. On later calls, append
// tells the model to add to its panels instead of replacing them. For example, with a display
// whose left edge is 10 and width 397 (right edge 406), a list 200 wide and a window 418 wide: 418
// - 397 - 20 = 1 < 200, so the window becomes 406+1+20+200 = 627 wide and the list starts at x =
// 417.
void ChatTransfers::ShowTransferPanels() {
  QWidget* window = m_setup.window;
  if (window->isMinimized()) window->showNormal();
  const bool append = m_list != nullptr;
  if (!m_list) {
    CTransferPanelList::Owner owner;
    owner.post = m_setup.post;
    owner.sendEvent = [this](uintptr_t event) { OnTransferEvent({event, 0}); };
    m_list = new CTransferPanelList(m_prompt, std::move(owner), m_setup.receiveFolder, window);
    m_list->setObjectName(QStringLiteral("transfer_panel_list"));
    m_jobs->SetPanelList(m_panelBridge);
    // Right of the display with the display's margin; the window widens when there is no
    // room; the list ends level with the send button.
    const QRect display = m_setup.display->geometry();
    // The display's left offset serves as the margin between the display and the list and again
    // after the list.
    const int margin = display.left();
    const int width = std::max(m_list->minimumWidth(), m_list->sizeHint().width());
    if (window->width() - display.width() - 2 * margin < width)
      window->setFixedWidth(display.right() + 1 + 2 * margin + width);
    // Without a send button, the list ends level with the display's bottom.
    const int bottom = m_setup.sendButton ? m_setup.sendButton->geometry().bottom() : display.bottom();
    m_list->setGeometry(display.right() + 1 + margin, display.top(), width, bottom - display.top() + 1);
    m_list->show();
  }
  // Each merge is followed by a posted NewPanels message, so the model handles the new panels on a
  // later turn of the event loop.
  PanelListModel& model = m_list->Model();
  if (!m_jobs->Outgoing().empty()) {
    model.MergeSendFiles(m_jobs->Outgoing(), append);
    PostToSelf(NewPanelsMessage{TRANSFER_UPLOAD}.Pack());
  }
  if (!m_jobs->Incoming().empty()) {
    model.MergeReceiveFiles(m_jobs->Incoming(), append);
    PostToSelf(NewPanelsMessage{TRANSFER_DOWNLOAD}.Pack());
  }
}

bool ChatTransfers::ListInUse() const { return m_list && m_list->Model().Open(); }

// With no list there is nothing to ask, so closing is allowed.
bool ChatTransfers::CloseList() {
  if (!m_list) return true;
  m_list->Model().Close();
  return m_closeConfirmed;
}

// Uses the list's folder choice while the list exists, and the setup's receive folder otherwise.
std::u16string ChatTransfers::SaveFolder16() const {
  return m_list ? Utf8ToWide(m_list->Model().GetSaveFolder()) : m_setup.receiveFolder;
}

// Unlike StopAllTransfers, the returned message ids are ignored, so stored offers stay in the
// session.
void ChatTransfers::ClearTransferLists() {
  m_jobs->StopAllTransfers();
  m_jobs->ClearFileLists();
}

void ChatTransfers::AddReceivedFile(uint32_t messageId, const std::string& valueJson) {
  m_jobs->AddReceivedFile(int32_t(messageId), valueJson);
}

void ChatTransfers::AddReceiveJob(FileJob job, SharedFileArrival arrival) {
  m_jobs->AddReceiveJob(std::move(job), SharedFileEntry(arrival));
}

// Receive targets are prepared only while the list's model is open, using the folder currently
// chosen in the list.
void ChatTransfers::ShowReceivedFiles() {
  if (m_jobs->Incoming().empty()) return;
  if (m_setup.closeHistoryPane) m_setup.closeHistoryPane();
  ShowTransferPanels();
  if (ListInUse()) m_jobs->PrepareReceiveTargets(m_list->Model().GetSaveFolder());
}

std::optional<std::vector<std::u16string>> ChatTransfers::PickFiles() {
  return PickFilesToSend(m_prompt, m_setup.window);
}

// This may be called from the offer thread. There the text goes through the chat bridge as UTF-8
// and is dropped once the bridge has been cut.
void ChatTransfers::ShowError(const std::u16string& text) {
  if (QThread::currentThread() == thread()) {
    ShowFileRefused(m_prompt, m_setup.window, text);
    return;
  }
  m_chatBridge->MessageBox(WideToUtf8(text));
}

bool ChatTransfers::SendJson(const std::string& text) { return m_session.SendJson(text); }

bool ChatTransfers::SendStoredMessage(const std::string& text) { return m_session.SendStoredMessage(text); }

std::string ChatTransfers::SaveFolder() { return WideToUtf8(SaveFolder16()); }

// Appends a header line made of the own nickname, two spaces and the formatted time, then the
// body, then an optional link to open the folder. The link is inserted through the display model
// rather than this cursor, so the cursor is moved to the end again before the closing block. The
// display then scrolls to the bottom.
void ChatTransfers::ShowTransferLine(int64_t now, const std::u16string& body, const std::string* folderLink) {
  QTextDocument* document = m_setup.display->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(Q(m_messaging.OwnNickname()) + QStringLiteral("  ") + Q(FormatMessageTime(now)),
                    DisplayModel::HeaderFormat());
  cursor.insertBlock(DisplayModel::ParagraphFormat(), DisplayModel::HeaderFormat());
  cursor.insertText(Q(body), DisplayModel::BodyFormat());
  if (folderLink) {
    cursor.insertText(QStringLiteral("  "), DisplayModel::BodyFormat());
    m_display.InsertHyperlink(u"打开文件夹", {LinkKind::Folder, Utf8ToWide(*folderLink)});
    cursor.movePosition(QTextCursor::End);
  }
  cursor.insertBlock(DisplayModel::ParagraphFormat(), DisplayModel::BodyFormat());
  m_setup.display->moveCursor(QTextCursor::End);
  m_setup.display->verticalScrollBar()->setValue(m_setup.display->verticalScrollBar()->maximum());
}

// Only reorders the arguments into the session's order.
void ChatTransfers::SendNoticeMessage(const std::string& receiver, const std::string& text, int64_t now) {
  m_session.SendNoticeMessage(now, text, receiver);
}

void ChatTransfers::MarkMessageReadById(int32_t friendId, int32_t messageId) {
  m_session.MarkMessageReadById(friendId, uint32_t(messageId));
}

void ChatTransfers::DeleteStoredMessage(int32_t messageId) { m_session.DeleteStoredMessage(uint32_t(messageId)); }

// Does nothing when the setup has no post callback.
void ChatTransfers::PostToSelf(const PackedMessage& message) {
  if (m_setup.post) m_setup.post(message);
}
