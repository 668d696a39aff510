// What the upload and download workers share: a thread with its own queue and message
// loop, the job's own file-server client, the pauses, and the reports to the chat window
// and the panel list. The owner posts the start (the job as payload) and the commands to
// Queue(); the worker answers only by posts. Destroying the worker stops its waits and
// joins it.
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

// The thread messages of one kind of worker; the receive thread of its connection posts
// the reply and closed messages.
struct TRANSFER_MESSAGES {
  UINT start;
  UINT reconnect;
  UINT reply;
  UINT stop;
  UINT hold;
  UINT closed;
};

// Exit codes of a worker thread.
constexpr DWORD kTransferUnreachable = 2197;  // the file server could not be reached
constexpr DWORD kTransferEnded = 2200;        // completed, refused or failed
constexpr DWORD kTransferStopped = 2201;      // stopped or held
constexpr DWORD kTransferQuit = 0;            // a quit message, or the worker was destroyed

class CTransferWorker {
 public:
  CTransferWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                  const TRANSFER_PAUSES& pauses, const TRANSFER_MESSAGES& messages,
                  const TRANSFER_LINK_REPORTS& reports);
  virtual ~CTransferWorker();
  CTransferWorker(const CTransferWorker&) = delete;
  CTransferWorker& operator=(const CTransferWorker&) = delete;

  bool Start();
  platform::ThreadQueue& Queue() { return m_queue; }
  // Waits for the thread; its exit code.
  DWORD Join() { return m_queue.Join(); }

 protected:
  enum class Next { Wait, End, Unreachable, Stopped };

  // The handlers of the loop, on the worker's thread. Implementations stop the thread
  // (Stop) in their destructor before their members go.
  // The start message; `job` is null when the message carried none.
  virtual Next OnStart(FileJob* job) = 0;
  virtual Next OnReconnect() = 0;
  // A frame of the receive thread (null when the message carried none).
  virtual Next OnReply(FileServerFrame* frame) = 0;
  // The connection was lost: the file is let go before the retry is asked for.
  virtual void OnConnectionLost() = 0;
  // The job ended or stopped: the file and what the job held are let go.
  virtual void OnEnd() = 0;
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
  Login ConnectAndLogin(bool failedAsSendError);
  // Reports a failed send: -1 a send error, -2 a time-out.
  void ReportSend(int result);

  platform::ThreadQueue m_queue;
  const TRANSFER_MESSAGES m_messages;
  const TRANSFER_LINK_REPORTS m_reports;
  CFileServerClient m_client;
  const TRANSFER_PAUSES m_pauses;
  std::shared_ptr<ITransferWindow> m_chatWindow;
  FileJob m_job;

 private:
  // The thread's body: one message at a time, the pause after each; the exit code.
  DWORD Run();
  Next Dispatch(platform::ThreadMessage& message);
};
