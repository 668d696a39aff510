#include "transfer_program/chat/receive_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string WithCounter(const std::string& name, int counter) {
  // Built in steps, without the concatenation that trips a false restrict warning.
  const size_t dot = name.rfind('.');
  std::string path = dot == std::string::npos ? std::string() : name.substr(0, dot);
  path += '(';
  path += std::to_string(counter);
  path += ')';
  path += dot == std::string::npos ? name : name.substr(dot);
  return path;
}

std::string TrimmedFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

bool ReceivedBaseName(const std::string& offered, std::string* name) {
  const size_t cut = offered.find_last_of("/\\");
  std::string base;
  for (char c : offered.substr(cut == std::string::npos ? 0 : cut + 1)) {
    if (uint8_t(c) >= 0x20 && c != 0x7F) base.push_back(c);
  }
  if (base.empty() || base == "." || base == ".." || base.size() > kMaxReceivedNameBytes) return false;
  *name = std::move(base);
  return true;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    Reset(o.m_fd);
    o.m_fd = -1;
  }
  return *this;
}

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

bool CReceiveFolder::Open(const std::string& folder) {
  m_dir.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return m_dir.Valid();
}

CReceiveFolder::Entry CReceiveFolder::Probe(const std::string& name, uint64_t expectedLength, uint64_t* size) const {
  // O_NONBLOCK: a FIFO planted under the name must not hold the probe.
  UniqueFd fd(::openat(m_dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    struct stat st {};
    if (errno == ENOENT && ::fstatat(m_dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::Missing;
    return Entry::Taken;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return Entry::Taken;
  if (uint64_t(st.st_size) >= expectedLength) return Entry::Taken;
  *size = uint64_t(st.st_size);
  return Entry::Partial;
}

UniqueFd CReceiveFolder::OpenTarget(const std::string& name) const {
  UniqueFd fd(::openat(m_dir.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid() && errno == ENOENT)
    fd.Reset(::openat(m_dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) fd.Reset();
  return fd;
}

std::string GetUniqueFilePath(const std::string& folder, const std::string& name, uint64_t expectedLength,
                              int64_t* existing) {
  *existing = -1;
  std::string base;
  CReceiveFolder dir;
  const std::string root = TrimmedFolder(folder);
  if (!ReceivedBaseName(name, &base) || !dir.Open(root)) return {};
  for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
    const std::string candidate = counter == 0 ? base : WithCounter(base, counter);
    const std::string path = root + "/" + candidate;
    if (candidate.size() > kMaxReceivedNameBytes || path.size() > kMaxReceivedPathBytes) return {};
    uint64_t size = 0;
    switch (dir.Probe(candidate, expectedLength, &size)) {
      case CReceiveFolder::Entry::Missing:
        return path;
      case CReceiveFolder::Entry::Partial:
        *existing = int64_t(size);
        return path;
      case CReceiveFolder::Entry::Taken:
        break;
    }
  }
  return {};
}

LONG ReceiveProgress(uint64_t size, uint64_t length) {
  if (length == 0) return 0;
  return LONG(double(size) * 100 / double(length) * 100);
}

void PrepareReceiveTargets(std::vector<FileJob>& jobs, platform::CriticalSection& lock, const std::string& saveFolder,
                           ITransferWindow* panelList) {
  for (FileJob& job : jobs) {
    if (job.prepared) continue;
    platform::AutoLock guard(lock);
    job.prepared = true;
    job.localPath = saveFolder;
    uint64_t length = 0;
    if (!ParseDecimalText(job.length, kMaxFileLength, &length)) length = 0;
    int64_t existing = -1;
    const std::string path = GetUniqueFilePath(saveFolder, job.fileName, length, &existing);
    // A refused name keeps its job unstartable: its name stays as offered and the download
    // refuses it again.
    if (path.empty()) continue;
    job.fileName = path.substr(path.rfind('/') + 1);
    const uint64_t present = existing < 0 ? 0 : uint64_t(existing);
    if (panelList) {
      TRANSFER_REPORT report;
      report.message = WM_TRANSFER_RECEIVE_PROGRESS;
      report.wParam = uintptr_t(job.jobId);
      report.lParam = ReceiveProgress(present, length);
      panelList->Post(std::move(report));
    }
  }
}
