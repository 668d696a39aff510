/*
 * Starts an upload or download worker for one job and hands back a handle through which the job
 * table posts commands, asks whether the thread still runs, and stops it. The start message
 * carries the job and is queued before the thread starts, so it is the first thing in the worker's
 * queue. If the post or the start fails, the worker is dropped and the caller gets null.
 */
#include "transfer_program/chat/worker_factory.h"

#include "transfer_program/chat/download_worker.h"
#include "transfer_program/chat/upload_worker.h"

namespace {

class CWorkerHandle final : public ITransferWorkerHandle {
 public:
  explicit CWorkerHandle(std::unique_ptr<CTransferWorker> worker) : m_worker(std::move(worker)) {}
  // The worker's destructor stops and joins it.
  ~CWorkerHandle() override = default;

  void post(UINT message) override { m_worker->Queue().Post(message); }
  // A zero wait only polls: the handle counts as alive until the queue reports the worker
  // finished.
  bool alive() override { return !m_worker->Queue().WaitFinished(0); }
  void join() override {
    // A command already queued is still taken: the queue hands out what it holds before
    // it reports the stop.
    m_worker->Queue().RequestStop();
    // The stop request comes first so that the worker's waits end and this join can return.
    m_worker->Join();
  }

 private:
  std::unique_ptr<CTransferWorker> m_worker;
};

template <class Worker>
std::shared_ptr<ITransferWorkerHandle> StartWorker(const FILE_SERVER_ACCESS& access,
                                                   const std::shared_ptr<ITransferWindow>& chatWindow,
                                                   const TRANSFER_PAUSES& pauses, UINT startMessage, FileJob job) {
  auto worker = std::make_unique<Worker>(access, chatWindow, pauses);
  if (!worker->Queue().Post(startMessage, 0, 0, platform::MakePayload(std::move(job)))) return nullptr;
  // On either failure the unique_ptr destroys the worker when the function returns.
  if (!worker->Start()) return nullptr;
  return std::make_shared<CWorkerHandle>(std::move(worker));
}

}  // namespace

CWorkerFactory::CWorkerFactory(FILE_SERVER_ACCESS access, std::shared_ptr<ITransferWindow> chatWindow,
                               const TRANSFER_PAUSES& pauses)
    : m_access(std::move(access)), m_chatWindow(std::move(chatWindow)), m_pauses(pauses) {}

std::shared_ptr<ITransferWorkerHandle> CWorkerFactory::StartUpload(FileJob job) {
  return StartWorker<CUploadWorker>(m_access, m_chatWindow, m_pauses, WM_UPLOAD_START, std::move(job));
}

std::shared_ptr<ITransferWorkerHandle> CWorkerFactory::StartDownload(FileJob job) {
  return StartWorker<CDownloadWorker>(m_access, m_chatWindow, m_pauses, WM_DOWNLOAD_START, std::move(job));
}
