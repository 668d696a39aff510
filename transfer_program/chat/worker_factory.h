// How the job table starts transfer workers: one new worker per start, its job copy
// handed over with the start message. The queue exists before the thread, so the start
// is never lost and nobody waits for the thread to come up.
#pragma once

#include <memory>

#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/transfer_worker.h"

class ITransferWorkerHandle {
 public:
  virtual ~ITransferWorkerHandle() = default;
  // A command (hold, stop, reconnect) to the worker's queue.
  virtual void post(UINT message) = 0;
  // The worker's thread has not ended yet.
  virtual bool alive() = 0;
  // Ends the worker's waits and waits for its thread: a command posted before is the last
  // thing it may act on.
  virtual void join() = 0;
};

class IWorkerFactory {
 public:
  virtual ~IWorkerFactory() = default;
  // A running worker that has `job` as its start message; null when no thread started.
  virtual std::shared_ptr<ITransferWorkerHandle> StartUpload(FileJob job) = 0;
  virtual std::shared_ptr<ITransferWorkerHandle> StartDownload(FileJob job) = 0;
};

// The upload and download workers of issue 44 on the job's own file-server connection.
class CWorkerFactory final : public IWorkerFactory {
 public:
  CWorkerFactory(FILE_SERVER_ACCESS access, std::shared_ptr<ITransferWindow> chatWindow,
                 const TRANSFER_PAUSES& pauses = {});
  std::shared_ptr<ITransferWorkerHandle> StartUpload(FileJob job) override;
  std::shared_ptr<ITransferWorkerHandle> StartDownload(FileJob job) override;

 private:
  const FILE_SERVER_ACCESS m_access;
  const std::shared_ptr<ITransferWindow> m_chatWindow;
  const TRANSFER_PAUSES m_pauses;
};
