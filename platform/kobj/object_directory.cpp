#include "platform/kobj/object_directory.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/fs/fit_name.h"
#include "platform/fs/roots.h"

namespace platform {

namespace {

constexpr const char* kProductGroup = "vantyx";
constexpr size_t kWakeFileSize = 4096;

bool IsKeptUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
         c == u'_' || c == u'.';
}

void AppendHex(std::string& out, const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
}

// Creates `path` when missing; true when this call made it.
bool MakeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode & 0777) != 0) return false;
  chmod(path.c_str(), mode);  // not narrowed by the umask
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

long ProductGroupId() {
  static const long gid = [] {
    std::vector<char> buffer(16384);
    group g;
    group* found = nullptr;
    for (;;) {
      int rc = getgrnam_r(kProductGroup, &g, buffer.data(), buffer.size(), &found);
      if (rc == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 4);
        continue;
      }
      return (rc == 0 && found) ? long(found->gr_gid) : -1L;
    }
  }();
  return gid;
}

std::string OpenKernelObjectDirectory(bool create) {
  const std::string dir = KernelObjectDirectory();
  if (IsDirectory(dir)) return dir;
  if (!create) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    MakeDirectory(dir.substr(0, slash), 0755);
  }
  if (MakeDirectory(dir, 0770)) {
    if (long gid = ProductGroupId(); gid >= 0) {
      if (chown(dir.c_str(), uid_t(-1), gid_t(gid)) != 0) {
        // Keeps the creator's group.
      }
    }
    chmod(dir.c_str(), 02770);  // after chown, which may clear the set-group bit
  }
  if (!IsDirectory(dir)) {
    SetLastErrorFromErrno();
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return dir;
}

std::string KernelObjectFileName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxObjectName) return {};
  std::string out;
  std::u16string_view rest = name;
  if (name.starts_with(u"Global\\")) {
    out = "g.";
    rest.remove_prefix(7);
  } else {
    if (name.starts_with(u"Local\\")) rest.remove_prefix(6);
    out = "u";
    out += std::to_string(geteuid());
    out += '.';
  }
  const size_t prefix = out.size();
  size_t cut = std::string::npos;  // where the encoding passed the readable limit
  for (char16_t c : rest) {
    if (cut == std::string::npos && out.size() - prefix > kMaxEncodedName / 2) cut = out.size();
    if (IsKeptUnit(c)) {
      out += char(c);
    } else {
      const unsigned char unit[2] = {static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
      out += '%';
      AppendHex(out, unit, 2);
    }
  }
  if (out.size() - prefix > kMaxEncodedName) {
    std::string hash = NameDigestHex(name);
    if (hash.empty()) return {};
    out.resize(cut);
    out += '+';
    out += hash;
  }
  return out;
}

WakeChannel* SharedWakeChannel(const std::string& directory) {
  static std::mutex lock;
  static auto* channels = new std::map<std::string, WakeChannel*>;  // lives until exit
  std::lock_guard<std::mutex> guard(lock);
  if (auto it = channels->find(directory); it != channels->end()) return it->second;

  const std::string path = directory + "/wake";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd >= 0) {
    fchmod(fd, 0660);
    if (long gid = ProductGroupId(); gid >= 0 && fchown(fd, uid_t(-1), gid_t(gid)) != 0) {
      // Keeps the creator's group.
    }
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  struct stat st;
  void* map = MAP_FAILED;
  DWORD error = ERROR_INVALID_HANDLE;  // not a plain file
  if (fstat(fd, &st) != 0) {
    error = ErrorFromErrno(errno);
  } else if (S_ISREG(st.st_mode)) {
    if (size_t(st.st_size) >= kWakeFileSize || ftruncate(fd, kWakeFileSize) == 0) {
      map = mmap(nullptr, kWakeFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    error = ErrorFromErrno(errno);
  }
  if (map == MAP_FAILED) {
    SetLastError(error);
    close(fd);
    return nullptr;
  }
  close(fd);  // the mapping stays
  auto* channel = new (std::nothrow) WakeChannel(static_cast<uint32_t*>(map), true);
  if (!channel) {
    munmap(map, kWakeFileSize);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  (*channels)[directory] = channel;
  RegisterSharedWakeChannel(channel);
  return channel;
}

}  // namespace platform
