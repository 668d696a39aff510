// CServiceCommandFileUpload: sends a file of the PC to the sync service when a phone asks
// for it with "GET_FILE"; "CLOSE_GETFILE" cancels the uploads of a download uuid. Each
// command queues a job; the handler's worker starts one thread per job, which connects
// to the upload port and sends the header "uuid|path|length|" (UTF-8) and then the file
// in chunks of 4096 bytes, and waits (for a limited time) for one reply block.
//
// The server decides how many commands come and the peer how fast it reads, so both are
// bounded: at most `maxRunning` uploads run at once (the rest wait in the queue), a
// command that finds `maxQueued` jobs unfinished is refused with E_FAIL (traced with the
// count of refusals: the command has no answer document), and the connect, every send and
// the reply wait each have a deadline, so a peer that stops reading fails its job and
// frees its thread and descriptors; so does one that reads too slowly (fewer than
// `minBytesPerWindow` bytes in any `rateWindowMs`).
//
// Only regular files inside the account's enabled shared folders are sent (a link counts
// by where it leads). A job keeps its own copy of the host and port it sends to; a
// command may name only an allowed host. Cancelling shuts the job's socket, so a thread
// blocked in send or the reply wait returns at once (one that is connecting notices within
// a tenth of a second); the handler cancels and joins every thread before it goes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/file_system_identity.h"
#include "platform/net/socket.h"
#include "platform/sync/thread_event.h"
#include "service_provider/commands/service_command_handler.h"

class CServiceCommandFileUpload : public CServiceCommandHandler {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

  // Stops what runs, then sets the connection defaults and starts the worker.
  // E_UNEXPECTED without a session; E_FAIL when the worker cannot start.
  virtual HRESULT InitHandler();
  // Queues the upload that a "GET_FILE" command asks for.
  virtual HRESULT FileUpload(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* sendBuffer);
  // Starts queued jobs, in queue order, while fewer than `maxRunning` run. 0.
  virtual HRESULT StartNextUpload();

  struct UploadLimits {
    DWORD maxRunning = 4;         // upload threads at once
    DWORD maxQueued = 64;         // unfinished jobs (running included) before commands are refused
    DWORD connectTimeoutMs = 30000;
    DWORD sendTimeoutMs = 60000;  // a send that moves no byte for this long fails its job
    DWORD replyTimeoutMs = 30000;  // the wait for the reply block after the last byte
    DWORD minBytesPerWindow = 1024;  // a job that sends fewer in a window fails
    DWORD rateWindowMs = 60000;
  };
  // For the next command and the next job started; a zero is taken as one.
  void SetUploadLimits(const UploadLimits& limits);
  UploadLimits GetUploadLimits() const;

 protected:
  enum : DWORD { UPLOAD_QUEUED = 0, UPLOAD_RUNNING = 1, UPLOAD_CANCELLED = 2 };

  struct UPLOAD_JOB {
    CServiceCommandFileUpload* owner = nullptr;
    std::u16string uuid;
    std::u16string filePath;      // resolved, inside a shared folder
    std::u16string downloadUuid;  // matched by "CLOSE_GETFILE"; empty when the command had none
    std::u16string host;          // where this job sends, fixed when it is queued
    std::u16string port;
    platform::FileSystemUser fileOwner;  // the file is opened with this user's rights
    std::atomic<DWORD> state{UPLOAD_QUEUED};
    std::atomic<bool> finished{false};  // the thread is done; the worker joins and removes it
    std::thread thread;
    platform::SOCKET socket = platform::INVALID_SOCKET;  // under the job lock
  };

  explicit CServiceCommandFileUpload(IServicesProvider* owner);
  ~CServiceCommandFileUpload() override;

  // Ends the worker, cancels every job and joins every thread. A derived class whose
  // uploads call into it stops them in its own destructor first.
  void StopUploadThread();
  // Appends the job (under the job lock) and wakes the worker.
  HRESULT QueueUploadJob(std::unique_ptr<UPLOAD_JOB> job);
  // The body of a job's thread.
  virtual HRESULT UploadFile(UPLOAD_JOB* job);
  // Marks the job cancelled and shuts its socket. Under the job lock.
  static void CancelJob(UPLOAD_JOB* job);
  // Connects the job's socket; false when cancelled, refused or past the connect deadline.
  bool ConnectJob(UPLOAD_JOB* job);
  // How a job's sends have moved: the no-byte deadline and the minimum rate.
  struct SendPace {
    bool started = false;      // the clock starts at the first send
    uint64_t lastMoved = 0;    // steady-clock milliseconds
    uint64_t windowStart = 0;
    uint64_t windowBytes = 0;
  };
  // Sends all of `data` on the job's socket, or fails: cancelled, a socket error, no byte
  // moved within the send time-out, or the rate fell below the minimum.
  bool SendJobBytes(UPLOAD_JOB* job, const void* data, size_t size, SendPace* pace);
  // How long the job waits for the reply block.
  DWORD ReplyTimeoutMs() const;
  void CloseJobSocket(UPLOAD_JOB* job);
  // Makes the next close of the job's socket a reset.
  void ResetJobSocket(UPLOAD_JOB* job);

  mutable platform::CriticalSection m_jobLock;  // guards m_jobs, the jobs' sockets and m_limits
  std::vector<std::unique_ptr<UPLOAD_JOB>> m_jobs;
  std::u16string m_host;  // the defaults for the next job
  std::u16string m_port;
  std::atomic<DWORD> m_stopFlag{0};  // 1 while the uploads are being stopped

 private:
  void UploadThread();
  void RunJob(UPLOAD_JOB* job);
  // Joins and removes the jobs whose threads are done; the joins happen outside the lock.
  void ReapFinishedJobs();
  // The account's enabled shared folders.
  HRESULT LoadSharedFolders(std::vector<std::string>* folders);

  UploadLimits m_limits;
  DWORD m_refused = 0;  // commands refused for a full queue, under the job lock
  std::thread m_worker;
  platform::Event m_workEvent{true, false};
  platform::Event m_stopEvent{false, false};

  static const WCHAR* const s_pszCommandNames[2];
};
