#include "platform/fs/received_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <new>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/folders.h"

namespace platform {

namespace {

// Whatever the umask: a mode given at creation is only ever narrowed by it.
constexpr unsigned kReceivedFileMode = 0600;

int OpenFolderAt(int parent, const char* path) {
  return ::openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::string RandomNameHex() {
  std::string hex;
  if (RandomNameHex(&hex)) return hex;
  // Only uniqueness matters here; O_EXCL catches a collision.
  unsigned char bytes[8] = {};
  const auto t = uintptr_t(&bytes) ^ uintptr_t(::getpid());
  for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
  return HexText(bytes, sizeof(bytes));
}

ReceivedFile::ReceivedFile(ReceivedFile&& o) noexcept
    : m_dir(std::move(o.m_dir)),
      m_fd(std::move(o.m_fd)),
      m_partial(std::move(o.m_partial)),
      m_name(std::move(o.m_name)),
      m_committed(o.m_committed),
      m_written(o.m_written),
      m_unstarted(o.m_unstarted),
      m_background(std::move(o.m_background)),
      m_syncError(o.m_syncError) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& o) noexcept {
  if (this != &o) {
    Abandon();
    m_dir = std::move(o.m_dir);
    m_fd = std::move(o.m_fd);
    m_partial = std::move(o.m_partial);
    m_name = std::move(o.m_name);
    m_committed = o.m_committed;
    m_written = o.m_written;
    m_unstarted = o.m_unstarted;
    m_background = std::move(o.m_background);
    m_syncError = o.m_syncError;
  }
  return *this;
}

DWORD ReceivedFile::MakePartial(const std::string& partialName, unsigned mode) {
  const auto make = [this, mode](const std::string& partial) {
    m_fd.Reset(::openat(m_dir.Get(), partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (m_fd.Valid()) m_partial = partial;
    return m_fd.Valid();
  };
  if (!partialName.empty()) {
    if (make(partialName)) return ERROR_SUCCESS;
    return errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (make(".vxpart-" + RandomNameHex())) return ERROR_SUCCESS;
    if (errno != EEXIST) return ErrorFromErrno(errno);
  }
  return ERROR_FILE_EXISTS;
}

DWORD ReceivedFile::Create(const HeldFolder& folder, const std::string& name, const std::string& partialName,
                           ReceivedFile* out) {
  if (!out || !IsBaseName(name) || (!partialName.empty() && !IsBaseName(partialName))) return ERROR_INVALID_PARAMETER;
  if (!folder.Valid()) return ERROR_PATH_NOT_FOUND;
  ReceivedFile file;
  // A descriptor of its own (not a dup), so that it shares no lock with `folder`.
  file.m_dir.Reset(OpenFolderAt(folder.Descriptor(), "."));
  if (!file.m_dir.Valid()) return ErrorFromErrno(errno);
  if (const DWORD made = file.MakePartial(partialName, kReceivedFileMode); made != ERROR_SUCCESS) return made;
  // A file made with root's own identity goes to the folder's owner; one made with a
  // user's file-system identity is that user's already.
  if (!HandToFolderOwner(file.m_fd.Get(), file.m_dir.Get())) return ERROR_ACCESS_DENIED;  // must not stay root's
  file.m_name = name;
  *out = std::move(file);
  return ERROR_SUCCESS;
}

DWORD ReceivedFile::Create(const std::string& path, const std::string& name, const std::string& partialName,
                           ReceivedFile* out) {
  if (!out || !IsBaseName(name) || (!partialName.empty() && !IsBaseName(partialName))) return ERROR_INVALID_PARAMETER;
  HeldFolder folder;
  if (folder.Open(path) != ERROR_SUCCESS) return ERROR_PATH_NOT_FOUND;
  if (folder.Probe(name) != HeldFolder::Entry::Missing) return ERROR_FILE_EXISTS;
  const DWORD made = Create(folder, name, partialName, out);
  return made == ERROR_FILE_EXISTS && !partialName.empty() ? Create(folder, name, std::string(), out) : made;
}

DWORD ReceivedFile::Resume(const HeldFolder& folder, const std::string& name, const std::string& partialName,
                           ReceivedFile* out) {
  if (!out || !IsBaseName(name) || !IsBaseName(partialName)) return ERROR_INVALID_PARAMETER;
  if (!folder.Valid()) return ERROR_PATH_NOT_FOUND;
  ReceivedFile file;
  // A descriptor of its own (not a dup), so that it shares no lock with `folder`.
  file.m_dir.Reset(OpenFolderAt(folder.Descriptor(), "."));
  if (!file.m_dir.Valid()) return ErrorFromErrno(errno);
  // O_NONBLOCK: a FIFO planted under the name must not hold the open.
  file.m_fd.Reset(::openat(file.m_dir.Get(), partialName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.m_fd.Valid()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (!IsOneLinkFile(file.m_fd.Get())) {
    file.m_fd.Reset();
    return ERROR_ACCESS_DENIED;
  }
  file.m_partial = partialName;
  file.m_name = name;
  *out = std::move(file);
  return ERROR_SUCCESS;
}

DWORD ReceivedFile::CreateOwn(const std::string& path, unsigned mode, ReceivedFile* out) {
  const auto [folder, name] = SplitPath(path);
  if (!out || !IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  ReceivedFile file;
  file.m_dir.Reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.m_dir.Valid()) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
  if (const DWORD made = file.MakePartial(std::string(), mode); made != ERROR_SUCCESS) return made;
  file.m_name = name;
  *out = std::move(file);
  return ERROR_SUCCESS;
}

bool ReceivedFile::Write(const void* data, size_t size) {
  if (!m_fd.Valid() || m_committed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = Io().PWrite(m_fd.Get(), p, size, off_t(m_written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastError(n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno));
      return false;
    }
    p += n;
    size -= size_t(n);
    m_written += uint64_t(n);
    m_unstarted += size_t(n);
  }
  // The disk starts on what is written while the rest comes, so that the commit's sync
  // waits for the tail alone. Only a start: nothing here waits or says what is durable,
  // but a start that failed fails the write and the commit.
  if (m_unstarted >= kWritebackStep) {
    if (Io().SyncRange(m_fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
      if (m_syncError == ERROR_SUCCESS) m_syncError = ErrorFromErrno(errno);
      SetLastError(m_syncError);
      return false;
    }
    m_unstarted = 0;
  }
  if (m_background) m_background->Written(m_written);
  return true;
}

void ReceivedFile::SyncWhileWriting() {
  if (!m_fd.Valid() || m_committed || m_background) return;
  try {
    m_background = std::make_unique<BackgroundDataSync>(m_fd.Get());
  } catch (const std::bad_alloc&) {
    // The commit's sync does all the work.
  }
}

DWORD ReceivedFile::MakeDurable() {
  // The file's own sync starts on the tail while a background sync may still run; the
  // answer waits for both.
  if (m_syncError == ERROR_SUCCESS && Io().Sync(m_fd.Get(), false) != 0) m_syncError = ErrorFromErrno(errno);
  if (m_background) {
    const DWORD background = m_background->Finish();
    m_background.reset();
    if (m_syncError == ERROR_SUCCESS) m_syncError = background;
  }
  return m_syncError;
}

void ReceivedFile::EndBackgroundSync() {
  if (m_background) (void)m_background->Finish();
  m_background.reset();
}

DWORD ReceivedFile::RenameTo(const std::string& name, unsigned flags) {
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (::renameat2(m_dir.Get(), m_partial.c_str(), m_dir.Get(), name.c_str(), flags) != 0)
    return errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
  m_name = name;
  m_committed = true;
  return ERROR_SUCCESS;
}

DWORD ReceivedFile::Commit() { return CommitAs(m_name); }

DWORD ReceivedFile::CommitAs(const std::string& name) {
  if (!m_fd.Valid() || m_committed) return ERROR_INVALID_HANDLE;
  if (const DWORD synced = MakeDurable(); synced != ERROR_SUCCESS) return synced;
  return RenameTo(name, RENAME_NOREPLACE);
}

DWORD ReceivedFile::CommitNumbered(const std::function<std::string(int)>& numbered, int first, int last) {
  DWORD result = CommitAs(m_name);
  for (int n = first; result == ERROR_FILE_EXISTS && n <= last; ++n) result = RenameTo(numbered(n), RENAME_NOREPLACE);
  return result;
}

DWORD ReceivedFile::CommitReplacing() {
  if (!m_fd.Valid() || m_committed) return ERROR_INVALID_HANDLE;
  if (const DWORD synced = MakeDurable(); synced != ERROR_SUCCESS) return synced;
  return RenameTo(m_name, 0);
}

void ReceivedFile::Keep() {
  EndBackgroundSync();
  m_fd.Reset();
  m_dir.Reset();
  m_partial.clear();
  m_written = 0;
  m_unstarted = 0;
  m_syncError = ERROR_SUCCESS;
}

void ReceivedFile::Abandon() {
  EndBackgroundSync();
  if (m_dir.Valid() && !m_committed && !m_partial.empty()) ::unlinkat(m_dir.Get(), m_partial.c_str(), 0);
  m_fd.Reset();
  m_dir.Reset();
  m_partial.clear();
  m_committed = false;
  m_written = 0;
  m_unstarted = 0;
  m_syncError = ERROR_SUCCESS;
}

}  // namespace platform
