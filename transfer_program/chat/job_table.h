// A chat window's transfer jobs: the send and receive job lists with their locks, the
// outgoing and incoming file lists with the window's file counter, and the two transfer
// slots per direction. A running job of more than 52,428,800 bytes takes both slots of
// its direction; starting such a job from the waiting queue holds the others first.
//
// Every start makes a new worker through the factory and hands it a copy of the job;
// workers never touch the lists. A hold, pause, cancel or stop posts the command and then
// joins the worker, so a job's flags change only after its worker has ended. The workers
// take no list lock, so they are joined with the list's lock held.
//
// Lock order: the message database, then a job list, then the messaging frame.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/critical_section.h"
#include "transfer_program/chat/file_entry.h"
#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/transfer_messages.h"
#include "transfer_program/chat/worker_factory.h"

// Notice codes of the job starters and the offer.
constexpr uintptr_t kNoticeUploadStarted = 4;
constexpr uintptr_t kNoticeOfferSent = 16;
constexpr uintptr_t kNoticeUploadWaits = 17;
constexpr uintptr_t kNoticeDownloadWaits = 18;
constexpr uintptr_t kNoticeDownloadStarted = 20;

// A job of more than this many bytes takes both slots of its direction.
constexpr uint64_t kLargeTransferBytes = 52428800;
// The first block a download asks for.
constexpr uint64_t kFirstBlockBytes = 1000000;

// What is left of a receive job that was taken out of its list.
struct RemovedReceiveJob {
  std::string offeredName;
  std::string localPath;
  int32_t messageId = 0;
};

// The first block of a download: 1-based, both ends included.
struct FirstBlock {
  uint64_t start = 0;
  uint64_t end = 0;
  int64_t bytesPresent = 0;
};
// `present` is the size already on disk, -1 for a new file.
FirstBlock FirstDownloadBlock(int64_t present, uint64_t length);

class JobTable {
 public:
  JobTable(std::shared_ptr<IWorkerFactory> factory, std::shared_ptr<ITransferWindow> chatWindow);
  ~JobTable();
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  // The transfer panel list while it is in use, or null: notices go there and worker
  // copies get it.
  void SetPanelList(std::shared_ptr<ITransferWindow> panelList);
  std::shared_ptr<ITransferWindow> PanelList() const;
  void PostNotice(uintptr_t code, int32_t jobId);

  // File lists. Job ids come from the file counter, never reused within the window.
  void ClearFileLists();
  int32_t NextJobId() { return m_fileCounter++; }
  std::vector<FileEntry>& Outgoing() { return m_outgoing; }
  std::vector<FileEntry>& Incoming() { return m_incoming; }

  // Send jobs (the offer thread appends under the lock).
  platform::CriticalSection& SendLock() { return m_sendLock; }
  std::vector<FileJob>& SendJobs() { return m_sendJobs; }
  FileJob* FindSendJob(int32_t jobId);
  FileJob* FindSendJobByMd5(const std::string& md5);
  // False when a job has that path or digest already.
  bool AddSendJob(FileJob job);

  // Receive jobs.
  platform::CriticalSection& ReceiveLock() { return m_receiveLock; }
  std::vector<FileJob>& ReceiveJobs() { return m_receiveJobs; }
  FileJob* FindReceiveJob(int32_t jobId);
  // A receive job and its incoming entry from a received file object; nothing when the
  // text is no JSON object or its digest is known already.
  void AddReceivedFile(int32_t messageId, const std::string& fileObject);
  // A receive job made elsewhere (the shared-files window) and its incoming entry.
  void AddReceiveJob(FileJob job, FileEntry entry);
  bool HasReceiveJobWithMd5(const std::string& md5);
  // Folder and free name of the new receive jobs, and what is already present.
  void PrepareReceiveTargets(const std::string& saveFolder);

  // Uploads.
  void StartUpload(int32_t jobId);
  void StartWaitingUpload();
  // WM_UPLOAD_REQUEST 3, 4 and 7 (a cancel also asks the window to check its jobs).
  void OnUploadRequest(uintptr_t request, int32_t jobId);
  void OnUploadRetry(int32_t jobId);
  // An upload reached 10000: the job is taken out; its file name, nothing when unknown.
  std::optional<std::string> CompleteUpload(int32_t jobId);

  // Downloads. `saveFolder` is the panel list's save folder (UTF-8).
  void StartDownloadJob(int32_t jobId, const std::string& saveFolder);
  void StartWaitingDownload();
  void PauseDownload(int32_t jobId);
  // Received completely or refused: the job is taken out.
  std::optional<RemovedReceiveJob> TakeReceiveJob(int32_t jobId);
  // Cancelled: the worker is stopped, the job taken out.
  std::optional<RemovedReceiveJob> CancelDownload(int32_t jobId);
  void OnDownloadRetry(int32_t jobId);

  // WM_TRANSFER_SLOT_FREE.
  void OnTransferSlotFree(TransferDirection direction);

  // Every job of both lists has ended (empty lists too).
  bool AllJobsEnded();

  // Stops every worker and empties both job lists and the incoming file list; the
  // message ids of the receive jobs, whose stored offers are to go.
  std::vector<int32_t> StopAllTransfers();

 private:
  using Workers = std::map<int32_t, std::shared_ptr<ITransferWorkerHandle>>;

  // Slots taken by the running jobs of a list other than `jobId`, at most 2; clears the
  // paused flag of `jobId`.
  static int CountSlots(std::vector<FileJob>& jobs, int32_t jobId, bool skipPaused);
  void HoldRunning(std::vector<FileJob>& jobs, Workers& workers, int32_t except, UINT hold, uintptr_t notice);
  // Posts `command` to the job's worker when it still runs, and waits for it to end.
  static void StopWorker(Workers& workers, int32_t jobId, UINT command);
  void StartUploadWorker(FileJob& job);
  void StartDownloadWorker(FileJob& job);
  void PostJobDone();

  const std::shared_ptr<IWorkerFactory> m_factory;
  const std::shared_ptr<ITransferWindow> m_chatWindow;
  mutable std::mutex m_panelLock;  // the offer thread posts too
  std::shared_ptr<ITransferWindow> m_panelList;

  std::vector<FileEntry> m_outgoing;
  std::vector<FileEntry> m_incoming;
  int32_t m_fileCounter = 0;

  platform::CriticalSection m_sendLock;
  std::vector<FileJob> m_sendJobs;
  Workers m_sendWorkers;
  platform::CriticalSection m_receiveLock;
  std::vector<FileJob> m_receiveJobs;
  Workers m_receiveWorkers;
};
