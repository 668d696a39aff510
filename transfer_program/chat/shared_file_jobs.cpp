/*
 * Adapts a chat window's job table to the shared-files list: each arrival becomes a receive job
 * plus an incoming-list record. The receive-job list is read and changed only under the table's
 * receive lock. A null table turns every call into a no-op, and TakeFileNumber answers 0.
 */
#include "transfer_program/chat/shared_file_jobs.h"

#include <utility>

#include "platform/sync/critical_section.h"
#include "transfer_program/chat/job_table.h"
#include "transfer_program/messaging/contact_list.h"

// SetCut shortens md5 and name to 128 and 256 byte fields; jobId and size are copied unchanged.
FileEntry SharedFileEntry(const SharedFileArrival& arrival) {
  FixedText<128> md5;
  md5.SetCut(arrival.md5);
  FixedText<256> name;
  name.SetCut(arrival.name);
  FileEntry entry;
  entry.md5 = md5.Str();
  entry.name = name.Str();
  entry.jobId = arrival.jobId;
  entry.size = arrival.size;
  return entry;
}

JobTableSharedFiles::JobTableSharedFiles(JobTable* table, std::function<void()> showReceivedFiles)
    : m_table(table), m_showReceivedFiles(std::move(showReceivedFiles)) {}

void JobTableSharedFiles::ClearFileLists() {
  if (m_table) m_table->ClearFileLists();
}

bool JobTableSharedFiles::HasReceiveJob(const std::string& md5) const {
  if (!m_table) return false;
  platform::AutoLock lock(m_table->ReceiveLock());
  // Compares against the jobs' whole md5 texts, not the cut ones kept in the incoming list.
  for (const FileJob& job : m_table->ReceiveJobs())
    if (job.md5 == md5) return true;
  return false;
}

int32_t JobTableSharedFiles::TakeFileNumber() { return m_table ? m_table->NextJobId() : 0; }

void JobTableSharedFiles::AddReceiveJob(FileJob job, SharedFileArrival arrival) {
  if (!m_table) return;
  {
    platform::AutoLock lock(m_table->ReceiveLock());
    m_table->ReceiveJobs().push_back(std::move(job));
  }
  // Only the receive-job push is locked; the incoming-list record is added after the lock is
  // released.
  m_table->Incoming().push_back(SharedFileEntry(arrival));
}

void JobTableSharedFiles::ShowReceivedFiles() {
  if (m_showReceivedFiles) m_showReceivedFiles();
}
