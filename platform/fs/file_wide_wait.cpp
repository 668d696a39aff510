/*
 * Waits for a file-wide lock with a time bound and a stop check, and finds who holds a byte lock
 * by scanning /proc. FindByteLockHolder builds the device:inode text that fdinfo lock lines use.
 * It then walks each numeric /proc entry and each of its fdinfo files for a write OFD lock
 * starting at the offset, and the first match gives the pid and the real uid. The last two
 * functions read and set the environment that decides whether root's waits are bounded.
 */
#include "platform/fs/file_wide_wait.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/fs/share_mode.h"

namespace platform {

namespace {

constexpr std::chrono::milliseconds kStopInterval{20};
constexpr std::chrono::milliseconds kLongestPause{5};

// Whether a "lock:" line of an fdinfo file is a lock held for writing from `offset` on
// the file `device:inode` ("1: OFDLCK ADVISORY  WRITE -1 fe:00:1234 START END").
bool IsHeldLine(const std::string& line, const std::string& file, off_t offset) {
  // Fields are split on whitespace. A shorter line leaves later fields empty and fails the
  // comparison. start is compared as decimal text.
  std::istringstream in(line);
  std::string label, index, kind, advisory, access, pid, where, start;
  in >> label >> index >> kind >> advisory >> access >> pid >> where >> start;
  return label == "lock:" && kind == "OFDLCK" && access == "WRITE" && where == file &&
         start == std::to_string(offset);
}

bool HoldsByte(const std::string& fdinfo, const std::string& file, off_t offset) {
  std::ifstream in(fdinfo);
  for (std::string line; std::getline(in, line);)
    if (IsHeldLine(line, file, offset)) return true;
  return false;
}

// Whether process `pid` has a description of `file` that holds the lock.
bool ProcessHolds(const std::string& pid, const std::string& file, off_t offset) {
  const std::string folder = "/proc/" + pid + "/fdinfo";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool holds = false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (HoldsByte(folder + "/" + e->d_name, file, offset)) {
      holds = true;
      break;
    }
  }
  ::closedir(dir);
  return holds;
}

long RealUid(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // The first number after "Uid:" is the real uid; the effective, saved and file-system uids
    // follow it.
    return std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return -1;
}

bool IsNumber(const char* s) { return *s && std::all_of(s, s + std::char_traits<char>::length(s), ::isdigit); }

}  // namespace

bool LockFileWideWithin(int fd, std::chrono::milliseconds bound, const std::function<bool()>& stopAsked) {
  const auto start = std::chrono::steady_clock::now();
  auto nextStop = start;
  std::chrono::milliseconds pause{1};
  for (;;) {
    const int taken = TryLockFileWide(fd);
    // Positive means taken and negative means the lock call failed. Zero means busy, so the loop
    // waits.
    if (taken != 0) return taken > 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= bound) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    // nextStop starts at the start time, so the first busy try asks stopAsked at once, then at
    // most once per kStopInterval.
    if (stopAsked && now >= nextStop) {
      if (stopAsked()) {
        SetLastError(ERROR_CANCELLED);
        return false;
      }
      nextStop = now + kStopInterval;
    }
    std::this_thread::sleep_for(pause);
    // Example of the pauses: 1, 2 and 4 ms, then 5 ms for every later try.
    pause = std::min(pause * 2, kLongestPause);
  }
}

FileWideLockHolder FindFileWideLockHolder(int fd) { return FindByteLockHolder(fd, kFileWideLockOffset); }

FileWideLockHolder FindByteLockHolder(int fd, off_t offset) {
  FileWideLockHolder holder;
  char link[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof(link) - 1);
  if (n > 0) holder.file.assign(link, size_t(n));
  struct stat st;
  if (::fstat(fd, &st) != 0) return holder;
  char file[64];
  // Matches the file field of fdinfo lock lines: major and minor as two-digit hex, then the inode
  // in decimal.
  std::snprintf(file, sizeof(file), "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  DIR* proc = ::opendir("/proc");
  if (!proc) return holder;
  while (const dirent* e = ::readdir(proc)) {
    // Only the first matching process is reported. With no match, pid and uid stay -1 while file
    // may already hold the path.
    if (!IsNumber(e->d_name) || !ProcessHolds(e->d_name, file, offset)) continue;
    holder.pid = std::strtol(e->d_name, nullptr, 10);
    holder.uid = RealUid(holder.pid);
    break;
  }
  ::closedir(proc);
  return holder;
}

std::string FileKeyOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

bool RootWaitsAreBounded() {
  return ::geteuid() == 0 &&
         (std::getenv("VANTYX_SERVICE_NAME") != nullptr || std::getenv(kRootCommandVariable) != nullptr);
}

void BoundThisRootCommandsWaits() {
  if (::geteuid() == 0) (void)::setenv(kRootCommandVariable, "1", 1);
}

}  // namespace platform
