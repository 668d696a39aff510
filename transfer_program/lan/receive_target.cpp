#include "transfer_program/lan/receive_target.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "transfer_program/lan/lan_device_manager.h"

namespace {

size_t Utf8Bytes(char16_t c, bool pairStart) {
  if (pairStart) return 4;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  return 3;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The longest prefix of the text that takes at most maxBytes in UTF-8, never splitting a
// surrogate pair.
std::u16string_view CutToBytes(std::u16string_view text, size_t maxBytes) {
  size_t bytes = 0, i = 0;
  while (i < text.size()) {
    const bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size();
    const size_t n = Utf8Bytes(text[i], pair);
    if (bytes + n > maxBytes) break;
    bytes += n;
    i += pair ? 2 : 1;
  }
  return text.substr(0, i);
}

size_t Utf8Length(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size();
    bytes += Utf8Bytes(text[i], pair);
    if (pair) ++i;
  }
  return bytes;
}

// stem + middle + extension within kMaxReceiveName bytes: the stem is cut first; an
// extension that leaves no room is cut with the rest.
std::u16string Fit(std::u16string_view stem, std::u16string_view middle, std::u16string_view extension) {
  const size_t tail = Utf8Length(middle) + Utf8Length(extension);
  if (Utf8Length(stem) + tail <= kMaxReceiveName) return std::u16string(stem) + std::u16string(middle) + std::u16string(extension);
  if (tail < kMaxReceiveName) {
    return std::u16string(CutToBytes(stem, kMaxReceiveName - tail)) + std::u16string(middle) + std::u16string(extension);
  }
  const std::u16string all = std::u16string(stem) + std::u16string(middle) + std::u16string(extension);
  return std::u16string(CutToBytes(all, kMaxReceiveName));
}

void SplitExtension(std::u16string_view name, std::u16string_view* stem, std::u16string_view* extension) {
  const size_t dot = name.rfind(u'.');
  *stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  *extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

// A temporary name nobody can guess or take in advance.
std::string TemporaryName() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) value ^= static_cast<uint64_t>(::getpid());
  char text[32];
  std::snprintf(text, sizeof(text), ".vxrecv-%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::u16string MakeReceiveComponent(std::u16string_view offered, std::u16string_view defaultName) {
  const size_t slash = offered.find_last_of(u"/\\");
  std::u16string name(slash == std::u16string_view::npos ? offered : offered.substr(slash + 1));
  if (!name.empty() && name.front() == u'?') {
    const size_t dot = name.rfind(u'.');
    name = std::u16string(defaultName) + (dot == std::u16string::npos ? std::u16string() : name.substr(dot));
  }
  CLanDeviceManager::SanitizeFileName(name);
  for (char16_t& c : name) {
    if (c < 0x20 || c == 0x7F) c = u'#';
  }
  if (name.empty() || name == u"." || name == u"..") name = defaultName;
  std::u16string_view stem, extension;
  SplitExtension(name, &stem, &extension);
  return Fit(stem, u"", extension);
}

std::u16string NumberedName(std::u16string_view component, int n) {
  std::u16string_view stem, extension;
  SplitExtension(component, &stem, &extension);
  return Fit(stem, platform::Format(u"(%d)", n), extension);
}

bool EnsureReceiveFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Opens (making it when missing) the folder `name` below `parent` without following it.
int OpenFolderAt(int parent, const char* name) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

DWORD CReceivedFile::Create(const std::string& root, const std::string& sender, const std::string& name) {
  Discard();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || sender.empty() ||
      sender.find('/') != std::string::npos || sender == "." || sender == "..") {
    return platform::ERROR_INVALID_PARAMETER;
  }
  const int rootFd = OpenFolderAt(AT_FDCWD, root.c_str());
  if (rootFd < 0) return platform::ErrorFromErrno(errno);
  m_dir = OpenFolderAt(rootFd, sender.c_str());
  const int error = errno;
  ::close(rootFd);
  if (m_dir < 0) return platform::ErrorFromErrno(error);
  for (int attempt = 0; attempt < 64 && m_fd < 0; ++attempt) {
    m_temp = TemporaryName();
    m_fd = ::openat(m_dir, m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  if (m_fd < 0) {
    const DWORD result = platform::ErrorFromErrno(errno);
    m_temp.clear();
    Discard();
    return result;
  }
  m_name = name;
  return platform::ERROR_SUCCESS;
}

bool CReceivedFile::Write(const void* data, size_t size) {
  if (m_fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(m_fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

DWORD CReceivedFile::Finish() {
  if (m_fd < 0) return platform::ERROR_INVALID_HANDLE;
  if (::fsync(m_fd) != 0) {
    const DWORD error = platform::ErrorFromErrno(errno);
    Discard();
    return error;
  }
  const std::u16string wide = platform::Utf8ToUtf16(m_name);
  for (int n = -1; n <= kMaxReceiveNumber; ++n) {
    const std::string candidate = n < 0 ? m_name : platform::Utf16ToUtf8(NumberedName(wide, n));
    if (::renameat2(m_dir, m_temp.c_str(), m_dir, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      m_stored = candidate;
      m_temp.clear();
      Discard();
      return platform::ERROR_SUCCESS;
    }
    if (errno != EEXIST) break;
  }
  const DWORD error = errno == EEXIST ? platform::ERROR_FILE_EXISTS : platform::ErrorFromErrno(errno);
  Discard();
  return error;
}

void CReceivedFile::Discard() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_dir >= 0) {
    if (!m_temp.empty()) ::unlinkat(m_dir, m_temp.c_str(), 0);
    ::close(m_dir);
  }
  m_fd = m_dir = -1;
  m_temp.clear();
}
