// The shared-files list's receive side over a chat window's job table: a ticked file becomes
// a receive job and a record of the incoming file list, whose md5 and name fields are
// fixed-width (128 and 256 bytes, zero-terminated), so longer texts are cut there, at a
// UTF-8 character boundary. The job keeps the whole texts.
#pragma once

#include <functional>
#include <string>

#include "transfer_program/chat/file_entry.h"
#include "transfer_program/chat/share_list_model.h"

class JobTable;

// The incoming file list's record of an arrival.
FileEntry SharedFileEntry(const SharedFileArrival& arrival);

class JobTableSharedFiles final : public ISharedFileJobs {
 public:
  // `table` may be null (a window without transfer jobs): nothing is added then.
  JobTableSharedFiles(JobTable* table, std::function<void()> showReceivedFiles);

  void ClearFileLists() override;
  bool HasReceiveJob(const std::string& md5) const override;
  int32_t TakeFileNumber() override;
  void AddReceiveJob(FileJob job, SharedFileArrival arrival) override;
  void ShowReceivedFiles() override;

 private:
  JobTable* m_table;
  std::function<void()> m_showReceivedFiles;
};
