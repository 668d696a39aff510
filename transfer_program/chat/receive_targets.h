// Where a received file lands. The offered name comes from the other side, so it is cut
// to one base name and everything happens relative to a handle of the save folder opened
// with O_DIRECTORY|O_NOFOLLOW: a name that is taken by anything but a shorter regular
// file of one link gets a counter, a new file is created with O_EXCL|O_NOFOLLOW, and a
// partial file is continued in place, never truncated. A partial file is found again by
// its name, so it is written under that name from the start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/critical_section.h"
#include "transfer_program/chat/file_job.h"

constexpr size_t kMaxReceivedNameBytes = 255;
constexpr size_t kMaxReceivedPathBytes = 1023;
constexpr int kMaxNameCounter = 9999;

// The offered name as one base name: the part after the last '/' or '\', without control
// characters. False for "", "." and "..", and for 256 bytes or more.
bool ReceivedBaseName(const std::string& offered, std::string* name);

// An owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Reset(int fd = -1);

 private:
  int m_fd = -1;
};

// The save folder, held open while names in it are probed or opened.
class CReceiveFolder {
 public:
  enum class Entry { Missing, Partial, Taken };

  // False when the folder is missing, not a folder or a symbolic link.
  bool Open(const std::string& folder);
  // How `name` stands: missing, a shorter regular file of one link that may be continued
  // (its size in *size), or taken (complete, longer, a link, a folder, unreadable ...).
  Entry Probe(const std::string& name, uint64_t expectedLength, uint64_t* size) const;
  // The target for writing: a regular file of one link that is there (unchanged), or a
  // new one. Invalid when neither.
  UniqueFd OpenTarget(const std::string& name) const;

 private:
  UniqueFd m_dir;
};

// The full target path ("folder/name", a counter "(n)" before the name's last dot, or in
// front of a name without one, when the name is taken) and in *existing the size already
// present, -1 for a new file. "" when the name is refused, the folder does not open, the
// path would be 1,024 bytes or more, or no counter up to 9,999 is free.
std::string GetUniqueFilePath(const std::string& folder, const std::string& name, uint64_t expectedLength,
                              int64_t* existing);

// Hundredths of a percent of `size` in `length`, truncated; 0 for a length of 0.
LONG ReceiveProgress(uint64_t size, uint64_t length);

// Settles folder and name of every receive job not prepared yet, under `lock`, and
// posts the part already present to the panel list when there is one (open).
void PrepareReceiveTargets(std::vector<FileJob>& jobs, platform::CriticalSection& lock, const std::string& saveFolder,
                           ITransferWindow* panelList);
