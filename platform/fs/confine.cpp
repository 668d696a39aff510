#include "platform/fs/confine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/base/last_error.h"

namespace platform {

namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), buffer)) return {};
  return buffer;
}

bool IsBaseName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() <= NAME_MAX;
}

std::string RandomHex() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof(bytes), 0) != ssize_t(sizeof(bytes))) {
    // Only uniqueness matters here; O_EXCL catches a collision.
    const auto t = uintptr_t(&bytes) ^ uintptr_t(::getpid());
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(t >> (8 * (i % 8)));
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace

bool IsPathInside(const std::string& inner, const std::string& outer) {
  if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  if (inner.size() == outer.size()) return true;
  return outer.back() == '/' || inner[outer.size()] == '/';
}

DWORD ConfineToShares(const std::string& path, const std::vector<std::string>& shares, std::string* resolved) {
  const std::string real = RealPath(path);
  if (real.empty()) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  for (const std::string& share : shares) {
    const std::string root = RealPath(share);
    if (!root.empty() && IsPathInside(real, root)) {
      if (resolved) *resolved = real;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_ACCESS_DENIED;
}

UserFolderFile::~UserFolderFile() { Reset(); }

UserFolderFile::UserFolderFile(UserFolderFile&& o) noexcept
    : m_dir(std::exchange(o.m_dir, -1)),
      m_fd(std::exchange(o.m_fd, -1)),
      m_temp(std::move(o.m_temp)),
      m_name(std::move(o.m_name)),
      m_committed(o.m_committed) {}

UserFolderFile& UserFolderFile::operator=(UserFolderFile&& o) noexcept {
  if (this != &o) {
    Reset();
    m_dir = std::exchange(o.m_dir, -1);
    m_fd = std::exchange(o.m_fd, -1);
    m_temp = std::move(o.m_temp);
    m_name = std::move(o.m_name);
    m_committed = o.m_committed;
  }
  return *this;
}

void UserFolderFile::Reset() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_dir >= 0) {
    if (!m_committed && !m_temp.empty()) ::unlinkat(m_dir, m_temp.c_str(), 0);
    ::close(m_dir);
  }
  m_fd = m_dir = -1;
  m_temp.clear();
  m_name.clear();
  m_committed = false;
}

DWORD UserFolderFile::Create(const std::string& folder, const std::string& name, UserFolderFile* out) {
  return Create(folder, name, std::string(), out);
}

DWORD UserFolderFile::Create(const std::string& folder, const std::string& name, const std::string& tempName,
                             UserFolderFile* out) {
  if (!out || !IsBaseName(name) || (!tempName.empty() && !IsBaseName(tempName))) return ERROR_INVALID_PARAMETER;
  UserFolderFile file;
  file.m_dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file.m_dir < 0) return ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (::fstatat(file.m_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return ERROR_FILE_EXISTS;
  if (!tempName.empty()) {
    file.m_temp = tempName;
    file.m_fd = ::openat(file.m_dir, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.m_fd < 0 && errno != EEXIST) {
      const DWORD error = ErrorFromErrno(errno);
      file.m_temp.clear();
      return error;
    }
    if (file.m_fd < 0) file.m_temp.clear();
  }
  for (int attempt = 0; attempt < 16 && file.m_fd < 0; ++attempt) {
    file.m_temp = ".vxpart-" + RandomHex();
    file.m_fd = ::openat(file.m_dir, file.m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.m_fd < 0 && errno != EEXIST) {
      const DWORD error = ErrorFromErrno(errno);
      file.m_temp.clear();
      return error;
    }
  }
  if (file.m_fd < 0) {
    file.m_temp.clear();
    return ERROR_FILE_EXISTS;
  }
  // A file made with root's own identity goes to the folder's owner; one made with a
  // user's file-system identity is that user's already.
  struct stat made;
  if (::geteuid() == 0 && ::fstat(file.m_fd, &made) == 0 && made.st_uid == 0) {
    struct stat dir;
    if (::fstat(file.m_dir, &dir) != 0 || ::fchown(file.m_fd, dir.st_uid, dir.st_gid) != 0) {
      return ERROR_ACCESS_DENIED;  // the user's file must not stay root's
    }
  }
  file.m_name = name;
  *out = std::move(file);
  return ERROR_SUCCESS;
}

DWORD UserFolderFile::Commit() {
  if (m_fd < 0 || m_committed) return ERROR_INVALID_HANDLE;
  if (::renameat2(m_dir, m_temp.c_str(), m_dir, m_name.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
  }
  m_committed = true;
  return ERROR_SUCCESS;
}

DWORD UserFolderFile::CommitAs(const std::string& name) {
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (m_fd < 0 || m_committed) return ERROR_INVALID_HANDLE;
  std::string previous = std::exchange(m_name, name);
  const DWORD result = Commit();
  if (result != ERROR_SUCCESS) m_name = std::move(previous);
  return result;
}

}  // namespace platform
