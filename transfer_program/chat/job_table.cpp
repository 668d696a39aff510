/*
 * Keeps a chat window's send and receive job lists, each behind its own critical section, with a
 * map from job id to the worker handle running it. A start counts the slots the other running jobs
 * of that direction take. It then either marks the job waiting and posts a notice, or hands a copy
 * of the job to the factory and records the worker, holding the other running jobs first when the
 * new job is large. Pause, cancel, completion and stop change or remove a job only after its
 * worker has been posted a command and joined, or its handle dropped. Notices go to the panel list
 * read under its own mutex, and an upload cancel also posts a job-done message to the chat window.
 */
#include "transfer_program/chat/job_table.h"

#include <algorithm>
#include <cassert>
#include <mutex>

#include "common/text/base64.h"
#include "transfer_program/chat/receive_targets.h"
#include "transfer_program/messaging/im_json.h"

namespace {

using Guard = std::lock_guard<platform::CriticalSection>;

// The length is decimal text; whenever ParseDecimalText reports failure the job counts as 0 bytes,
// so an unreadable length makes a small job.
uint64_t JobLength(const FileJob& job) {
  uint64_t length = 0;
  return ParseDecimalText(job.length, kMaxFileLength, &length) ? length : 0;
}

// Strictly greater: a job of exactly 52,428,800 bytes still takes a single slot.
bool IsLarge(const FileJob& job) { return JobLength(job) > kLargeTransferBytes; }

// Slots a direction has; a large job takes both.
constexpr int kSlotsPerDirection = 2;

// Slots taken by every running job of a list.
[[maybe_unused]] int RunningSlots(const std::vector<FileJob>& jobs) {
  int count = 0;
  for (const FileJob& job : jobs) {
    // A running small job adds 1 and a running large one adds 2; jobs that are not running add
    // nothing.
    if (job.running) count += IsLarge(job) ? kSlotsPerDirection : 1;
  }
  return count;
}

template <class Pred>
FileJob* FindJob(std::vector<FileJob>& jobs, Pred pred) {
  // The pointer points into the vector, so any push_back or erase on that vector invalidates it;
  // callers use it under the list's lock and before changing the list.
  auto it = std::find_if(jobs.begin(), jobs.end(), pred);
  return it == jobs.end() ? nullptr : &*it;
}

std::string StringMember(const Json::Value& object, const char* key) {
  // On a const Json::Value, operator[] gives a null value for a missing key, so a missing or
  // non-string member yields an empty string.
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

}  // namespace

// Ends are 1-based and inclusive. With no file (present -1) and length 3,000,000 the block is 1 to
// 1,000,000 with 0 present; with 400 bytes present it is 401 to 1,000,400; once present reaches
// length, start and end both equal present.
FirstBlock FirstDownloadBlock(int64_t present, uint64_t length) {
  if (present < 0) return {1, std::min<uint64_t>(kFirstBlockBytes, length), 0};
  const uint64_t n = uint64_t(present);
  if (n < length) return {n + 1, std::min<uint64_t>(n + kFirstBlockBytes, length), present};
  return {n, n, present};
}

JobTable::JobTable(std::shared_ptr<IWorkerFactory> factory, std::shared_ptr<ITransferWindow> chatWindow)
    : m_factory(std::move(factory)), m_chatWindow(std::move(chatWindow)) {}

JobTable::~JobTable() {
  // Dropping a worker's handle stops and joins it.
  Workers send, receive;
  {
    Guard g(m_sendLock);
    // Swapping under each lock and joining outside it keeps the locks free while the workers end.
    send.swap(m_sendWorkers);
  }
  {
    Guard g(m_receiveLock);
    receive.swap(m_receiveWorkers);
  }
  // Receive workers are joined here, before their targets are released below; the send handles are
  // dropped only when `send` is destroyed after the receive guard.
  receive.clear();
  Guard g(m_receiveLock);
  for (const FileJob& job : m_receiveJobs) ReleaseReceiveTarget(job);
}

void JobTable::SetPanelList(std::shared_ptr<ITransferWindow> panelList) {
  std::lock_guard<std::mutex> g(m_panelLock);
  m_panelList = std::move(panelList);
}

// Returns a copy of the shared pointer, so the caller keeps the panel list alive after the mutex
// is released.
std::shared_ptr<ITransferWindow> JobTable::PanelList() const {
  std::lock_guard<std::mutex> g(m_panelLock);
  return m_panelList;
}

void JobTable::PostNotice(uintptr_t code, int32_t jobId) {
  // While no panel list is set the notice is dropped.
  if (auto panel = PanelList()) {
    panel->Post(TRANSFER_REPORT::Of(TransferNoticeMessage{code, jobId}.Pack()));
  }
}

void JobTable::PostJobDone() {
  // Without a chat window the job-done message is dropped.
  if (!m_chatWindow) return;
  m_chatWindow->Post(TRANSFER_REPORT::Of(JobDoneMessage{}.Pack()));
}

void JobTable::ClearFileLists() {
  // Takes no lock, while AddReceivedFile appends to m_incoming under the receive lock.
  m_incoming.clear();
  m_outgoing.clear();
}

FileJob* JobTable::FindSendJob(int32_t jobId) {
  // Takes no lock itself; every caller in this file holds m_sendLock while it uses the result.
  return FindJob(m_sendJobs, [&](const FileJob& j) { return j.jobId == jobId; });
}

FileJob* JobTable::FindSendJobByMd5(const std::string& md5) {
  return FindJob(m_sendJobs, [&](const FileJob& j) { return j.md5 == md5; });
}

bool JobTable::AddSendJob(FileJob job) {
  Guard g(m_sendLock);
  // A job whose local path or md5 matches any listed job is refused, so two files with equal
  // digests cannot both be queued.
  if (FindJob(m_sendJobs, [&](const FileJob& j) { return j.localPath == job.localPath || j.md5 == job.md5; }))
    return false;
  m_sendJobs.push_back(std::move(job));
  return true;
}

FileJob* JobTable::FindReceiveJob(int32_t jobId) {
  return FindJob(m_receiveJobs, [&](const FileJob& j) { return j.jobId == jobId; });
}

void JobTable::AddReceivedFile(int32_t messageId, const std::string& fileObject) {
  Json::Value object;
  if (!ReadJson(fileObject, &object) || !object.isObject()) return;
  FileJob job;
  job.md5 = StringMember(object, "md5");
  // The lock is taken before the duplicate check, so the check, both appends and the counter
  // increment happen together.
  Guard g(m_receiveLock);
  // A known md5 adds neither job nor entry and leaves the counter unchanged; the other members are
  // not even read.
  if (FindJob(m_receiveJobs, [&](const FileJob& j) { return j.md5 == job.md5; })) return;
  // The offered name keeps this decoded name even after StartDownloadWorker renames fileName to a
  // free path.
  job.fileName = Base64Decode(StringMember(object, "filename"));
  job.offeredName = job.fileName;
  job.length = StringMember(object, "length");
  job.uuid = StringMember(object, "uuid");
  job.appcode = StringMember(object, "appcode");
  job.messageId = messageId;
  // Job and entry share the counter value so reports for the job id find both; the counter
  // advances only after both are appended.
  job.jobId = m_fileCounter;

  FileEntry entry;
  entry.jobId = m_fileCounter;
  // The cast to 32 bits wraps a length of 4 GiB or more in the entry, while the job keeps the full
  // text.
  entry.size = uint32_t(JobLength(job));
  entry.name = job.fileName;
  entry.md5 = job.md5;
  m_receiveJobs.push_back(std::move(job));
  m_incoming.push_back(std::move(entry));
  ++m_fileCounter;
}

void JobTable::AddReceiveJob(FileJob job, FileEntry entry) {
  // No duplicate check and no counter change: the caller supplies the ids.
  Guard g(m_receiveLock);
  m_receiveJobs.push_back(std::move(job));
  m_incoming.push_back(std::move(entry));
}

bool JobTable::HasReceiveJobWithMd5(const std::string& md5) {
  Guard g(m_receiveLock);
  return FindJob(m_receiveJobs, [&](const FileJob& j) { return j.md5 == md5; }) != nullptr;
}

bool JobTable::AllJobsEnded() {
  auto ended = [](const FileJob& j) { return j.ended; };
  {
    // The two locks are taken one after the other, never together, so the answer is no single
    // snapshot of both lists.
    Guard g(m_sendLock);
    if (!std::all_of(m_sendJobs.begin(), m_sendJobs.end(), ended)) return false;
  }
  Guard g(m_receiveLock);
  return std::all_of(m_receiveJobs.begin(), m_receiveJobs.end(), ended);
}

void JobTable::PrepareReceiveTargets(const std::string& saveFolder) {
  // The panel list may be null; it is handed on with the receive list and its lock.
  auto panel = PanelList();
  ::PrepareReceiveTargets(m_receiveJobs, m_receiveLock, saveFolder, panel.get());
}

int JobTable::CountSlots(std::vector<FileJob>& jobs, int32_t jobId, bool skipPaused) {
  int count = 0;
  // Walks the list in order. The requested job only has its paused flag cleared and is never
  // counted; with skipPaused, paused jobs are skipped. Example: a running small job and then a
  // running large one give 1, then 2, and later jobs are not counted.
  for (FileJob& job : jobs) {
    if (job.jobId == jobId) {
      job.paused = false;
      continue;
    }
    if (skipPaused && job.paused) continue;
    if (count >= kSlotsPerDirection) continue;  // the walk has stopped; only the requested job's flag changes
    // A large job sets the count straight to 2 instead of adding, so smaller jobs before it do not
    // push it past the cap.
    if (job.running) count = IsLarge(job) ? kSlotsPerDirection : count + 1;
  }
  return std::min(count, kSlotsPerDirection);
}

void JobTable::StopWorker(Workers& workers, int32_t jobId, UINT command) {
  auto it = workers.find(jobId);
  // An unknown id or a worker that has already ended is left alone; the handle stays in the map
  // for the caller to erase.
  if (it == workers.end()) return;
  if (it->second->alive()) {
    it->second->post(command);
    it->second->join();
  }
}

void JobTable::HoldRunning(std::vector<FileJob>& jobs, Workers& workers, int32_t except, UINT hold,
                           uintptr_t notice) {
  // The caller must hold the lock of the list passed in; each hold joins its worker while that
  // lock is held.
  assert(&jobs == &m_sendJobs ? m_sendLock.HeldByCaller() : m_receiveLock.HeldByCaller());
  for (FileJob& job : jobs) {
    // Skips the job about to start and every job not running; a running job without a worker is
    // still flagged and noticed.
    if (job.jobId == except || !job.running) continue;
    auto it = workers.find(job.jobId);
    if (it != workers.end()) {
      it->second->post(hold);
      it->second->join();
    }
    // A held job becomes waiting so StartWaitingUpload or StartWaitingDownload picks it up later;
    // its handle stays in the map until a restart replaces it.
    job.running = false;
    job.waiting = true;
    PostNotice(notice, job.jobId);
  }
}

void JobTable::StartUploadWorker(FileJob& job) {
  m_sendLock.AssertHeld();
  // The worker gets a copy carrying the current panel list; later changes to the listed job do not
  // reach it.
  FileJob copy = job;
  copy.panelList = PanelList();
  auto worker = m_factory->StartUpload(std::move(copy));
  // Without a worker no notice is posted and the job's flags stay as they were.
  if (!worker) return;
  m_sendWorkers[job.jobId] = std::move(worker);
  job.running = true;
  job.waiting = job.paused = job.ended = false;
  PostNotice(kNoticeUploadStarted, job.jobId);
}

void JobTable::StartUpload(int32_t jobId) {
  Guard g(m_sendLock);
  // CountSlots clears this job's paused flag, so a continue on a paused upload resumes it whether
  // it starts now or waits.
  const int slots = CountSlots(m_sendJobs, jobId, false);
  FileJob* job = FindSendJob(jobId);
  if (!job) return;
  // With both slots taken by others the job only waits until StartWaitingUpload picks it.
  if (slots >= kSlotsPerDirection) {
    job->waiting = true;
    PostNotice(kNoticeUploadWaits, jobId);
    return;
  }
  // A large job needs both slots, so a running small upload is held and set waiting before the
  // large worker starts.
  if (IsLarge(*job)) HoldRunning(m_sendJobs, m_sendWorkers, jobId, WM_UPLOAD_HOLD, kNoticeUploadWaits);
  StartUploadWorker(*job);
  // A start waits for a free slot, and a large job holds the others first.
  assert(RunningSlots(m_sendJobs) <= kSlotsPerDirection);
}

void JobTable::StartWaitingUpload() {
  Guard g(m_sendLock);
  // Takes the first waiting job in list order that is neither paused nor running; no slot count is
  // made here.
  FileJob* job = FindJob(m_sendJobs, [](const FileJob& j) { return !j.paused && !j.running && j.waiting; });
  if (!job) return;
  if (IsLarge(*job)) HoldRunning(m_sendJobs, m_sendWorkers, job->jobId, WM_UPLOAD_HOLD, kNoticeUploadWaits);
  StartUploadWorker(*job);
}

void JobTable::OnUploadRequest(uintptr_t request, int32_t jobId) {
  switch (request) {
    case kUploadPause: {
      Guard g(m_sendLock);
      FileJob* job = FindSendJob(jobId);
      if (!job) return;
      // Only a running job's worker is held; its handle stays in the map.
      if (job->running) StopWorker(m_sendWorkers, jobId, WM_UPLOAD_HOLD);
      // A paused job is not waiting, so StartWaitingUpload passes it by until a continue.
      job->running = job->waiting = job->ended = false;
      job->paused = true;
      return;
    }
    case kUploadContinue:
      StartUpload(jobId);
      return;
    case kUploadCancel: {
      {
        Guard g(m_sendLock);
        if (FileJob* job = FindSendJob(jobId)) {
          if (job->running) StopWorker(m_sendWorkers, jobId, WM_UPLOAD_STOP);
          // Erased whether or not the job was running, which also drops a held worker's handle.
          m_sendWorkers.erase(jobId);
          // The index is taken from the pointer before erase invalidates it.
          m_sendJobs.erase(m_sendJobs.begin() + (job - m_sendJobs.data()));
        }
      }
      // Posted after the lock is released, and also when no job had that id.
      PostJobDone();
      return;
    }
    default:
      return;
  }
}

void JobTable::OnUploadRetry(int32_t jobId) {
  Guard g(m_sendLock);
  FileJob* job = FindSendJob(jobId);
  if (!job || !job->running) return;
  auto it = m_sendWorkers.find(jobId);
  // The reconnect command is posted without a join; the job's flags do not change.
  if (it != m_sendWorkers.end()) it->second->post(WM_UPLOAD_RECONNECT);
}

std::optional<std::string> JobTable::CompleteUpload(int32_t jobId) {
  Guard g(m_sendLock);
  FileJob* job = FindSendJob(jobId);
  if (!job) return std::nullopt;
  // The name is copied before erase moves later jobs over this one.
  std::string name = job->fileName;
  m_sendWorkers.erase(jobId);  // the worker has reported the end; its handle joins it
  m_sendJobs.erase(m_sendJobs.begin() + (job - m_sendJobs.data()));
  return name;
}

void JobTable::StartDownloadWorker(FileJob& job) {
  m_receiveLock.AssertHeld();
  const uint64_t length = JobLength(job);
  // -1 is the value FirstDownloadBlock treats as no file on disk; GetUniqueFilePath gets its
  // address to fill.
  int64_t present = -1;
  const std::string target = GetUniqueFilePath(job.localPath, job.fileName, length, ReceiveOfferTag(job), &present);
  // With no '/' find_last_of gives npos and npos + 1 wraps to 0, so the whole target is kept; an
  // empty target leaves the name as it was.
  if (!target.empty()) job.fileName = target.substr(target.find_last_of('/') + 1);
  const FirstBlock block = FirstDownloadBlock(present, length);
  // The block fields are written into the listed job before the copy, so every start, including
  // one after a hold, recomputes them from what is on disk.
  job.blockStart = std::to_string(block.start);
  job.blockEnd = std::to_string(block.end);
  job.bytesPresent = block.bytesPresent;
  job.paused = false;

  FileJob copy = job;
  copy.panelList = PanelList();
  auto worker = m_factory->StartDownload(std::move(copy));
  // Without a worker the job keeps the new block fields and a cleared paused flag but is not
  // running.
  if (!worker) return;
  m_receiveWorkers[job.jobId] = std::move(worker);
  job.running = true;
  job.waiting = false;
}

void JobTable::StartDownloadJob(int32_t jobId, const std::string& saveFolder) {
  Guard g(m_receiveLock);
  // An empty list returns before the save folder is stored.
  if (m_receiveJobs.empty()) return;
  // skipPaused is true here, so paused downloads are passed over in the count.
  const int slots = CountSlots(m_receiveJobs, jobId, true);
  FileJob* job = FindReceiveJob(jobId);
  if (!job) return;
  // The folder is stored before the slot check, so a job left waiting later starts into this
  // folder.
  job->localPath = saveFolder;
  if (slots >= kSlotsPerDirection) {
    job->waiting = true;
    job->paused = false;
    PostNotice(kNoticeDownloadWaits, jobId);
    return;
  }
  StartDownloadWorker(*job);
}

void JobTable::StartWaitingDownload() {
  // The started notice is posted after the receive lock is released, and only when a worker was
  // actually made.
  int32_t started = -1;
  {
    Guard g(m_receiveLock);
    FileJob* job =
        FindJob(m_receiveJobs, [](const FileJob& j) { return !j.paused && !j.running && j.waiting; });
    if (!job) return;
    if (IsLarge(*job))
      HoldRunning(m_receiveJobs, m_receiveWorkers, job->jobId, WM_DOWNLOAD_HOLD, kNoticeDownloadWaits);
    StartDownloadWorker(*job);
    if (job->running) started = job->jobId;
  }
  if (started >= 0) PostNotice(kNoticeDownloadStarted, started);
}

void JobTable::PauseDownload(int32_t jobId) {
  Guard g(m_receiveLock);
  FileJob* job = FindReceiveJob(jobId);
  if (!job) return;
  // Same flag rules as an upload pause: paused and not waiting, so StartWaitingDownload passes it
  // by.
  if (job->running) StopWorker(m_receiveWorkers, jobId, WM_DOWNLOAD_HOLD);
  job->running = job->waiting = job->ended = false;
  job->paused = true;
}

std::optional<RemovedReceiveJob> JobTable::TakeReceiveJob(int32_t jobId) {
  Guard g(m_receiveLock);
  FileJob* job = FindReceiveJob(jobId);
  if (!job) return std::nullopt;
  // Captured before erase invalidates job.
  RemovedReceiveJob removed{job->offeredName, job->localPath, job->messageId};
  // Erasing drops the handle, which stops and joins a worker still present; no stop command is
  // posted first.
  m_receiveWorkers.erase(jobId);
  ReleaseReceiveTarget(*job);
  m_receiveJobs.erase(m_receiveJobs.begin() + (job - m_receiveJobs.data()));
  return removed;
}

std::optional<RemovedReceiveJob> JobTable::CancelDownload(int32_t jobId) {
  Guard g(m_receiveLock);
  FileJob* job = FindReceiveJob(jobId);
  if (!job) return std::nullopt;
  // Unlike TakeReceiveJob, a running worker is first posted a stop and joined.
  if (job->running) StopWorker(m_receiveWorkers, jobId, WM_DOWNLOAD_STOP);
  RemovedReceiveJob removed{job->offeredName, job->localPath, job->messageId};
  m_receiveWorkers.erase(jobId);
  ReleaseReceiveTarget(*job);
  m_receiveJobs.erase(m_receiveJobs.begin() + (job - m_receiveJobs.data()));
  return removed;
}

void JobTable::OnDownloadRetry(int32_t jobId) {
  Guard g(m_receiveLock);
  FileJob* job = FindReceiveJob(jobId);
  if (!job || !job->running) return;
  auto it = m_receiveWorkers.find(jobId);
  if (it != m_receiveWorkers.end()) it->second->post(WM_DOWNLOAD_RECONNECT);
}

void JobTable::OnTransferSlotFree(TransferDirection direction) {
  // Any other direction value does nothing.
  if (direction == TRANSFER_UPLOAD) StartWaitingUpload();
  if (direction == TRANSFER_DOWNLOAD) StartWaitingDownload();
}

std::vector<int32_t> JobTable::StopAllTransfers() {
  std::vector<int32_t> messageIds;
  {
    Guard g(m_sendLock);
    for (FileJob& job : m_sendJobs) {
      if (!job.running) continue;
      StopWorker(m_sendWorkers, job.jobId, WM_UPLOAD_STOP);
      job.running = false;
      job.ended = true;
    }
    // Clearing the map also drops the handles of held or already ended workers.
    m_sendWorkers.clear();
    m_sendJobs.clear();
  }
  {
    Guard g(m_receiveLock);
    for (FileJob& job : m_receiveJobs) {
      if (job.running) {
        StopWorker(m_receiveWorkers, job.jobId, WM_DOWNLOAD_STOP);
        job.running = false;
        job.ended = true;
      }
      // Every receive job's message id is returned in list order, running or not.
      messageIds.push_back(job.messageId);
    }
    m_receiveWorkers.clear();
    for (const FileJob& job : m_receiveJobs) ReleaseReceiveTarget(job);
    m_receiveJobs.clear();
  }
  // Cleared outside both locks; m_outgoing is left as it is.
  m_incoming.clear();
  return messageIds;
}
