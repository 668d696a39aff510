// Where a received file lands. The offered name comes from the other side, so it is cut
// to one base name and everything happens relative to a handle of the save folder
// (platform::HeldFolder). While it arrives, a file is written to a partial of its own,
//
//   <folder>/<name>.<tag>.part      tag: 16 hex digits of SHA-256(uuid "\n" md5 "\n" length)
//
// (the name cut to fit 255 bytes), made when the job is prepared; that reserves the name.
// A name is free when nothing lies there and no other offer's partial is kept for it;
// otherwise a counter "(n)" goes before its last dot. Only the partial of the same offer is
// continued; a file the user keeps under the name is never opened. Reservations in one
// folder are made one at a time under the folder's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/received_file.h"
#include "platform/sync/critical_section.h"
#include "transfer_program/chat/file_job.h"

constexpr size_t kMaxReceivedNameBytes = 255;
constexpr size_t kMaxReceivedPathBytes = 1023;
constexpr int kMaxNameCounter = 9999;

// The offered name as one base name: the part after the last '/' or '\', without control
// characters. False for "", "." and "..", and for 256 bytes or more.
bool ReceivedBaseName(const std::string& offered, std::string* name);

// The offer's tag: tells apart the partials of offers with the same name.
std::string ReceiveOfferTag(const FileJob& job);
// The name of the partial of `name` for the offer tagged `tag`.
std::string ReceivePartialName(const std::string& name, const std::string& tag);

// The full target path ("folder/name", a counter "(n)" before the name's last dot, or in
// front of a name without one, when the name is taken), reserved for the offer tagged
// `tag`, and in *existing the size of its partial, -1 when the partial was made new. ""
// when the name is refused, the folder does not open, the path would be 1,024 bytes or
// more, or no counter up to 9,999 is free.
std::string GetUniqueFilePath(const std::string& folder, const std::string& name, uint64_t expectedLength,
                              const std::string& tag, int64_t* existing);
// "stem(n).ext" of a base name, "(n)name" for one without a dot.
std::string NumberedReceiveName(const std::string& name, int counter);

// Gives up the reservation of a job that leaves the table: its partial goes when it holds
// no data; one with data stays, to be continued when the file is offered again.
void ReleaseReceiveTarget(const FileJob& job);

// Hundredths of a percent of `size` in `length`, truncated; 0 for a length of 0.
LONG ReceiveProgress(uint64_t size, uint64_t length);

// Settles folder and name of every receive job not prepared yet, under `lock`, and
// posts the part already present to the panel list when there is one (open).
void PrepareReceiveTargets(std::vector<FileJob>& jobs, platform::CriticalSection& lock, const std::string& saveFolder,
                           ITransferWindow* panelList);
