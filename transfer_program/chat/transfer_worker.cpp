#include "transfer_program/chat/transfer_worker.h"

#include "transfer_program/shell/write_result.h"

CTransferWorker::CTransferWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                                 const TRANSFER_PAUSES& pauses)
    : m_client(access, pauses.client), m_pauses(pauses), m_chatWindow(std::move(chatWindow)) {}

CTransferWorker::~CTransferWorker() { Stop(); }

bool CTransferWorker::Start() {
  return m_queue.Start([this](platform::ThreadQueue&) { return Run(); });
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

CTransferWorker::Login CTransferWorker::ConnectAndLogin(const TRANSFER_LINK_REPORTS& reports, bool failedAsSendError) {
  m_client.set_owner(&m_queue);
  if (!m_client.connect_retry()) {
    if (m_queue.StopRequested()) return Login::Stopped;
    PostNotice(reports.unreachable);
    return Login::Unreachable;
  }
  const int rc = m_client.login(m_job.appcode);
  if (rc == kWriteDone) return Login::Done;
  PostNotice(failedAsSendError || rc == kWriteFailed ? reports.sendError : reports.sendTimeout);
  m_client.close();
  if (!m_queue.Pause(m_pauses.beforeRetry)) return Login::Stopped;
  PostToChatWindow(reports.retryMessage);
  return Login::Retry;
}

void CTransferWorker::ReportSend(const TRANSFER_LINK_REPORTS& reports, int result) {
  if (result == kWriteFailed) PostNotice(reports.sendError);
  if (result == kWriteTimedOut) PostNotice(reports.sendTimeout);
}
