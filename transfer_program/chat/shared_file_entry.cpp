/*
 * Builds the incoming file list's record of a shared-file arrival, cutting md5 and name to the
 * list's fixed field widths.
 */
#include "transfer_program/chat/shared_file_entry.h"

#include "transfer_program/messaging/contact_list.h"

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
