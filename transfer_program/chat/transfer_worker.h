// What the upload and download workers share: a thread with its own queue, the job's own
// file-server client, the pauses, and the reports to the chat window and the panel list.
// The owner posts the start (the job as payload) and the commands to Queue(); the worker
// answers only by posts. Destroying the worker stops its waits and joins it.
#pragma once

#include <memory>
#include <string>

#include "platform/sync/thread_queue.h"
#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/file_server_client.h"
#include "transfer_program/chat/transfer_reports.h"

// The workers' pauses, in milliseconds (0 in tests and benchmarks).
struct TRANSFER_PAUSES {
  DWORD afterMessage = 100;  // after every message taken from the queue
  DWORD beforeRetry = 5000;  // between a failed login or a lost connection and the retry request
  FILE_SERVER_TIMING client;
};

// The notices and the retry request a worker reports its connection with.
struct TRANSFER_LINK_REPORTS {
  uintptr_t unreachable;
  uintptr_t sendError;
  uintptr_t sendTimeout;
  UINT retryMessage;
};

// Exit codes of a worker thread.
constexpr DWORD kTransferUnreachable = 2197;  // the file server could not be reached
constexpr DWORD kTransferEnded = 2200;        // completed, refused or failed
constexpr DWORD kTransferStopped = 2201;      // stopped or held
constexpr DWORD kTransferQuit = 0;            // a quit message, or the worker was destroyed

class CTransferWorker {
 public:
  CTransferWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                  const TRANSFER_PAUSES& pauses);
  virtual ~CTransferWorker();
  CTransferWorker(const CTransferWorker&) = delete;
  CTransferWorker& operator=(const CTransferWorker&) = delete;

  bool Start();
  platform::ThreadQueue& Queue() { return m_queue; }
  // Waits for the thread; its exit code.
  DWORD Join() { return m_queue.Join(); }

 protected:
  // The thread's body; its result is the exit code. Implementations stop the thread
  // (Stop) in their destructor before their members go.
  virtual DWORD Run() = 0;
  void Stop();

  void PostToPanel(const PackedMessage& message);
  // WM_TRANSFER_SEND_PROGRESS or WM_TRANSFER_RECEIVE_PROGRESS of this job.
  void PostProgress(UINT message, LONG value) {
    PostToPanel(TransferProgressMessage{message, m_job.jobId, value}.Pack());
  }
  void PostNotice(uintptr_t code) { PostToPanel(TransferNoticeMessage{code, m_job.jobId}.Pack()); }
  void PostTextNotice(uintptr_t code, const std::string& text);
  // WM_DOWNLOAD_RETRY or WM_UPLOAD_RETRY of this job.
  void PostToChatWindow(UINT retryMessage);
  void ShowMessageBox(const std::string& text);

  enum class Login { Done, Unreachable, Stopped, Retry };
  // Connects and logs in on the job's client. A failed login is reported (always as a send
  // error when `failedAsSendError`), the connection closed, and after the pause a retry is
  // asked of the chat window.
  Login ConnectAndLogin(const TRANSFER_LINK_REPORTS& reports, bool failedAsSendError);
  // Reports a failed send: -1 a send error, -2 a time-out.
  void ReportSend(const TRANSFER_LINK_REPORTS& reports, int result);

  platform::ThreadQueue m_queue;
  CFileServerClient m_client;
  const TRANSFER_PAUSES m_pauses;
  std::shared_ptr<ITransferWindow> m_chatWindow;
  FileJob m_job;
};
