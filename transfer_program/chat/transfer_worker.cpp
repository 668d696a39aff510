/*
 * Runs one transfer job's thread: Run takes queue messages one by one, Dispatch routes them to the
 * subclass handlers, and the returned Next decides whether the loop waits, ends or stops. Progress
 * and notices are posted to the panel list, retry requests and message boxes go to the chat
 * window, and each is dropped when its target is null. A lost connection or failed login closes
 * the client and, after the retry pause, asks the chat window for a retry.
 */
#include "transfer_program/chat/transfer_worker.h"

#include "transfer_program/shell/write_result.h"

CTransferWorker::CTransferWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                                 const TRANSFER_PAUSES& pauses, const TRANSFER_MESSAGES& messages,
                                 const TRANSFER_LINK_REPORTS& reports)
    : m_messages(messages),
      m_reports(reports),
      m_client(access, pauses.client),
      m_pauses(pauses),
      m_chatWindow(std::move(chatWindow)) {}

CTransferWorker::~CTransferWorker() { Stop(); }

bool CTransferWorker::Start() {
  return m_queue.Start([this](platform::ThreadQueue&) { return Run(); });
}

DWORD CTransferWorker::Run() {
  platform::ThreadMessage m;
  while (m_queue.Get(&m)) {
    const UINT message = m.message;
    const Next next = Dispatch(m);
    // The payload is freed before any pause, so a frame is not held while the thread sleeps.
    m.payload.reset();
    if (message == m_messages.closed) {
      // The connection is gone: the retry is asked for after the pause.
      if (!m_queue.Pause(m_pauses.beforeRetry)) return kTransferQuit;
      PostToChatWindow(m_reports.retryMessage);
    }
    switch (next) {
      case Next::Wait:
        break;
      // Returns without OnEnd or closing the client, unlike End and Stopped.
      case Next::Unreachable:
        return kTransferUnreachable;
      case Next::End:
      case Next::Stopped:
        OnEnd();
        m_client.close();
        return next == Next::End ? kTransferEnded : kTransferStopped;
    }
    // Also checked after a Wait, so a stop during the pause ends the loop with kTransferQuit.
    if (!m_queue.Pause(m_pauses.afterMessage)) break;
  }
  return kTransferQuit;
}

CTransferWorker::Next CTransferWorker::Dispatch(platform::ThreadMessage& m) {
  if (m.message == m_messages.start) return OnStart(m.PayloadAs<FileJob>());
  if (m.message == m_messages.reconnect) return OnReconnect();
  if (m.message == m_messages.reply) return OnReply(m.PayloadAs<FileServerFrame>());
  // A hold ends the thread the same way as a stop, with kTransferStopped.
  if (m.message == m_messages.stop || m.message == m_messages.hold) return Next::Stopped;
  // Reports a send error, lets the subclass drop its file and closes the client; Run then posts
  // the retry after the pause while the loop keeps waiting.
  if (m.message == m_messages.closed) {
    PostNotice(m_reports.sendError);
    OnConnectionLost();
    m_client.close();
  }
  return Next::Wait;
}

void CTransferWorker::Stop() {
  m_queue.RequestStop();
  m_queue.Join();
}

void CTransferWorker::PostToPanel(const PackedMessage& message) {
  if (m_job.panelList) m_job.panelList->Post(TRANSFER_REPORT::Of(message));
}

void CTransferWorker::PostTextNotice(uintptr_t code, const std::string& text) {
  if (!m_job.panelList) return;
  // Packed like a plain notice, then marked as text; the text is cut to kNoticeTextMaxBytes
  // without splitting a UTF-8 sequence.
  TRANSFER_REPORT report = TRANSFER_REPORT::Of(TransferNoticeMessage{code, m_job.jobId}.Pack());
  report.hasText = true;
  report.text = CutNoticeText(text);
  m_job.panelList->Post(std::move(report));
}

void CTransferWorker::PostToChatWindow(UINT retryMessage) {
  if (m_chatWindow) m_chatWindow->Post(TRANSFER_REPORT::Of(TransferRetryMessage{retryMessage, m_job.jobId}.Pack()));
}

void CTransferWorker::ShowMessageBox(const std::string& text) {
  if (m_chatWindow) m_chatWindow->MessageBox(text);
}

CTransferWorker::Login CTransferWorker::ConnectAndLogin(bool failedAsSendError) {
  // The client is bound to this worker's queue before each connect.
  m_client.set_owner(&m_queue);
  if (!m_client.connect_retry()) {
    // A connect that failed because of a stop request ends quietly, with no unreachable notice.
    if (m_queue.StopRequested()) return Login::Stopped;
    PostNotice(m_reports.unreachable);
    return Login::Unreachable;
  }
  const int rc = m_client.login(m_job.appcode);
  if (rc == kWriteDone) return Login::Done;
  // With failedAsSendError false, only kWriteFailed counts as a send error; any other failing rc
  // is reported as a send time-out.
  PostNotice(failedAsSendError || rc == kWriteFailed ? m_reports.sendError : m_reports.sendTimeout);
  m_client.close();
  if (!m_queue.Pause(m_pauses.beforeRetry)) return Login::Stopped;
  PostToChatWindow(m_reports.retryMessage);
  return Login::Retry;
}

void CTransferWorker::ReportSend(int result) {
  // Any other result, success included, posts nothing.
  if (result == kWriteFailed) PostNotice(m_reports.sendError);
  if (result == kWriteTimedOut) PostNotice(m_reports.sendTimeout);
}
