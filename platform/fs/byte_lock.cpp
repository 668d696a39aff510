/*
 * Implements the one-byte open-file-description locks with fcntl's F_OFD_* commands, plus a
 * best-effort search for a lock's holder. The search walks /proc and, for each numeric entry,
 * lists the process's fd links. Only for descriptors whose link equals the site's path does it
 * read the matching fdinfo file, looking for an OFDLCK line with the site's device:inode and
 * start. One WaitEnd carries the budget and stop through every level and is checked per process,
 * per descriptor and per piece read.
 */
#include "platform/fs/byte_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/last_error.h"
#include "platform/fs/unique_fd.h"
#include "platform/sync/bounded_wait.h"

namespace platform {

namespace {

// An fdinfo file is read in pieces of this size, the end looked at between them.
constexpr size_t kReadPiece = 64 * 1024;

// An l_len of 1 covers the single byte at `at`, while 0 reaches past the file's end. For
// F_OFD_GETLK the kernel rewrites fl with a conflicting lock or sets l_type to F_UNLCK, and `out`
// hands that back.
int LockCall(int fd, int cmd, short type, off_t at, struct flock* out = nullptr, off_t length = 1) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = length;
  int r;
  do r = ::fcntl(fd, cmd, &fl);
  while (r < 0 && errno == EINTR);
  if (out) *out = fl;
  return r;
}

// Whether a "lock:" line of an fdinfo file is a lock held for writing from `start` on the
// file `file` ("lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:1234 START END").
bool IsHeldLine(std::string_view line, std::string_view type, std::string_view file, std::string_view start) {
  std::string_view words[8];
  size_t count = 0;
  // Splits the line on blanks and tabs into at most 8 words; words 0, 2, 4, 6 and 7 are compared.
  for (size_t at = 0; count < 8;) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", at), line.size());
    words[count++] = line.substr(at, end - at);
    at = end;
  }
  return count == 8 && words[0] == "lock:" && words[2] == "OFDLCK" && words[4] == type && words[6] == file &&
         words[7] == start;
}

// Whether the fdinfo file `name` in `folder` shows the lock. It is read in pieces, since a
// description with many locks makes a long one.
bool ShowsHeld(int folder, const char* name, std::string_view type, std::string_view file, std::string_view start,
               WaitEnd& end) {
  const UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return false;
  std::string text;
  std::string piece(kReadPiece, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.Get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(piece.data(), size_t(n));
    size_t lineStart = 0;
    for (size_t lineEnd; (lineEnd = text.find('\n', lineStart)) != std::string::npos; lineStart = lineEnd + 1) {
      if (IsHeldLine(std::string_view(text).substr(lineStart, lineEnd - lineStart), type, file, start)) return true;
    }
    // Each complete line has been tested; the unfinished tail stays in `text` and is joined to the
    // next piece, so a line split across two reads is still seen whole.
    text.erase(0, lineStart);
    if (end.Reached()) return false;
  }
  // At the end of the file, a last line without '\n' is still tested.
  return !text.empty() && IsHeldLine(text, type, file, start);
}

std::string Link(int folder, const char* name) {
  char link[4096];
  const ssize_t n = ::readlinkat(folder, name, link, sizeof link);
  // readlinkat does not terminate the text. A result that fills the buffer may be cut short, so it
  // gives an empty string, which matches no site.
  return n > 0 && size_t(n) < sizeof link ? std::string(link, size_t(n)) : std::string();
}

// Whether process `pid` has a description of the site's file that holds the lock. Only
// descriptors whose link names the file are read (the link is the kernel's text; nothing
// of the file's own file system is asked, which a member might make hang).
bool ProcessHolds(int proc, const char* pid, const ByteLockSite& site, std::string_view file,
                  std::string_view start, WaitEnd& end) {
  const UniqueFd process(::openat(proc, pid, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process.Valid()) return false;
  // Both folders are opened relative to one descriptor of the process's folder, so they belong to
  // the same process.
  const UniqueFd info(::openat(process.Get(), "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int links = ::openat(process.Get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!info.Valid() || links < 0) {
    if (links >= 0) ::close(links);
    return false;
  }
  // On success the DIR owns `links` and closedir closes it; only a failed fdopendir leaves it to
  // be closed here.
  DIR* dir = ::fdopendir(links);
  if (!dir) {
    ::close(links);
    return false;
  }
  bool holds = false;
  while (const dirent* e = ::readdir(dir)) {
    if (end.Reached()) break;
    if (e->d_name[0] == '.' || Link(links, e->d_name) != site.file) continue;
    if (ShowsHeld(info.Get(), e->d_name, site.shared ? "READ" : "WRITE", file, start, end)) {
      holds = true;
      break;
    }
  }
  ::closedir(dir);
  return holds;
}

long RealUid(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
  std::FILE* status = std::fopen(path, "re");
  if (!status) return -1;
  long uid = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::string_view(line).rfind("Uid:", 0) == 0) {
      // The first number after "Uid:" is the real uid; the other uids follow it on the line.
      uid = std::strtol(line + 4, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return uid;
}

// An empty name is not a number; only numeric /proc entries are taken for processes.
bool IsNumber(const char* s) { return *s && std::all_of(s, s + std::char_traits<char>::length(s), ::isdigit); }

}  // namespace

bool LockByte(int fd, short type, off_t at) { return LockCall(fd, F_OFD_SETLK, type, at) == 0; }

bool LockByteWaiting(int fd, short type, off_t at) { return LockCall(fd, F_OFD_SETLKW, type, at) == 0; }

int ByteHeldByOthers(int fd, off_t at) { return RangeHeldByOthers(fd, at, 1); }

int RangeHeldByOthers(int fd, off_t at, off_t length) {
  struct flock fl;
  if (LockCall(fd, F_OFD_GETLK, F_WRLCK, at, &fl, length) < 0) return -1;
  // Asking about F_WRLCK conflicts with a lock of another description, read or write, so either
  // kind gives 1.
  return fl.l_type == F_UNLCK ? 0 : 1;
}

bool LockByteWithin(int fd, off_t at, std::chrono::milliseconds bound, const std::function<bool()>& stopAsked) {
  const WaitOutcome outcome = WaitWithin(bound, stopAsked, [&] {
    if (LockByte(fd, F_WRLCK, at)) return TryOutcome::kTaken;
    // EAGAIN or EACCES mean another description holds the byte, so WaitWithin tries again; any
    // other errno ends the wait as failed.
    return errno == EAGAIN || errno == EACCES ? TryOutcome::kBusy : TryOutcome::kFailed;
  });
  switch (outcome) {
    case WaitOutcome::kTaken:
      return true;
    case WaitOutcome::kFailed:
      SetLastError(ErrorFromErrno(errno));
      return false;
    case WaitOutcome::kBoundPassed:
      SetLastError(ERROR_TIMEOUT);
      return false;
    case WaitOutcome::kStopped:
      SetLastError(ERROR_CANCELLED);
      return false;
  }
  return false;
}

ByteLockSite ByteLockSiteOf(int fd, off_t at) {
  ByteLockSite site;
  // The path is taken from the kernel's link now, while fd is open, so a later look-up does not
  // need the descriptor.
  site.file = Link(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
  struct stat st;
  // When fstat fails, offset stays -1, so the site is not Valid and a look-up returns at once.
  if (::fstat(fd, &st) != 0) return site;
  site.device = st.st_dev;
  site.inode = st.st_ino;
  site.offset = at;
  return site;
}

ByteLockHolder FindByteLockHolder(const ByteLockSite& site, const std::function<bool()>& stopAsked,
                                  std::chrono::milliseconds budget) {
  ByteLockHolder holder;
  holder.file = site.file;
  if (!site.Valid() || site.file.empty()) return holder;
  WaitEnd end(budget, stopAsked);
  // As the kernel writes them in a lock line.
  char file[64];
  // For example, device 254:0 and inode 1234 give "fe:00:1234".
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(site.device), ::minor(site.device),
                static_cast<unsigned long long>(site.inode));
  const std::string start = std::to_string(site.offset);
  const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return holder;
  DIR* proc = ::fdopendir(procFd);
  if (!proc) {
    ::close(procFd);
    return holder;
  }
  while (const dirent* e = ::readdir(proc)) {
    if (end.Reached()) break;
    // The first process found holding the byte ends the walk.
    if (!IsNumber(e->d_name) || !ProcessHolds(procFd, e->d_name, site, file, start, end)) continue;
    holder.pid = std::strtol(e->d_name, nullptr, 10);
    holder.uid = RealUid(holder.pid);
    break;
  }
  ::closedir(proc);
  return holder;
}

}  // namespace platform
