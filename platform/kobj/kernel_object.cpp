// The file of a named object (native byte order: it is shared memory, never stored):
//
//   offset  size  field
//   0       4     magic "VKOB"
//   4       4     kind (1 mutex, 2 event, 3 counter)
//   8       4     name length in UTF-16 units (at most kMaxObjectName)
//   12      52    zero
//   64      64    the kind's state: a process-shared robust recursive pthread mutex, the
//                 event word (bit 0 signalled, bits 1-31 the raise generation), or a
//                 64-bit counter
//   128     520   the full name, UTF-16
//   ...           zero up to 4096 bytes
//
// Open-file-description locks on two bytes, which hold no data of their own:
//   byte 0  guard: held exclusively while a process opens, creates or closes the object,
//           so that "is anybody holding it" and the change that follows are one step;
//   byte 1  holder: held shared by every process that has the object open.
// The kernel drops both when a holder dies, so a killed holder no longer keeps the
// object alive. The object exists while someone holds byte 1; a file without holders is
// stale and is initialised afresh by the next creator (or removed by the next opener).
#include "platform/kobj/kernel_object.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/kobj/object_directory.h"

namespace platform {

namespace {

constexpr size_t kFileSize = 4096;
constexpr uint32_t kMagic = 0x424F4B56;  // "VKOB"
constexpr size_t kStateOffset = 64;
constexpr size_t kNameOffset = 128;
constexpr off_t kGuardByte = 0;
constexpr off_t kHolderByte = 1;
// Opening retries when the file it found was removed by a closing last holder meanwhile.
constexpr int kOpenAttempts = 64;

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint32_t nameLength;
};
static_assert(sizeof(Header) <= kStateOffset);
static_assert(sizeof(pthread_mutex_t) <= 64);
static_assert(kNameOffset + kMaxObjectName * 2 <= kFileSize);

// This process's objects by file path. Recursive: dropping a reference inside Open may
// run a destructor that takes the lock again.
std::recursive_mutex& TableLock() {
  static auto* lock = new std::recursive_mutex;  // lives until exit
  return *lock;
}
std::map<std::string, std::weak_ptr<KernelObject>>& Table() {
  static auto* table = new std::map<std::string, std::weak_ptr<KernelObject>>;
  return *table;
}

bool LockByte(int fd, short type, off_t at, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// 1 when another open file description holds the holder byte, 0 when none, -1 on error.
int HeldByOthers(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kHolderByte;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return -1;
  return fl.l_type != F_UNLCK ? 1 : 0;
}

bool SameFile(const std::string& path, int fd) {
  struct stat a, b;
  return stat(path.c_str(), &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool InitMutex(void* at) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(static_cast<pthread_mutex_t*>(at), &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Writes a new object into a zeroed mapping.
bool InitObject(char* map, std::u16string_view name, KernelObjectKind kind) {
  if (kind == KernelObjectKind::Mutex && !InitMutex(map + kStateOffset)) return false;
  std::memcpy(map + kNameOffset, name.data(), name.size() * 2);
  Header h{kMagic, uint32_t(kind), uint32_t(name.size())};
  std::memcpy(map, &h, sizeof h);
  return true;
}

// ERROR_SUCCESS when the mapping holds the object `name` of `kind`.
DWORD CheckObject(const char* map, std::u16string_view name, KernelObjectKind kind) {
  Header h;
  std::memcpy(&h, map, sizeof h);
  if (h.magic != kMagic || h.nameLength != name.size() ||
      std::memcmp(map + kNameOffset, name.data(), name.size() * 2) != 0) {
    return ERROR_INVALID_HANDLE;  // not an object of ours, or another name with the same hash
  }
  return h.kind == uint32_t(kind) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : m_fd(fd) {}
  ~FileCloser() {
    if (m_fd >= 0) close(m_fd);
  }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

void* Map(int fd) {
  void* map = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : map;
}

}  // namespace

std::shared_ptr<KernelObject> KernelObject::Open(std::u16string_view name, KernelObjectKind kind, bool create,
                                                 bool* existed) {
  if (existed) *existed = false;
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name.size() > kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::string file = KernelObjectFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const std::string dir = OpenKernelObjectDirectory(create);
  if (dir.empty()) return nullptr;
  WakeChannel* channel = SharedWakeChannel(dir);
  if (!channel) return nullptr;
  const std::string path = dir + "/" + file;

  std::lock_guard<std::recursive_mutex> table(TableLock());
  if (auto it = Table().find(path); it != Table().end()) {
    if (std::shared_ptr<KernelObject> known = it->second.lock()) {
      if (known->m_kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      if (existed) *existed = true;
      return known;
    }
  }

  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = -1;
    bool made = false;
    if (create) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
      made = fd >= 0;
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) continue;  // removed meanwhile
      if (fd < 0) break;
    }
    FileCloser closer(fd);
    if (made) {
      fchmod(fd, 0660);  // not narrowed by the umask
      if (long gid = ProductGroupId(); gid >= 0 && fchown(fd, uid_t(-1), gid_t(gid)) != 0) {
        // Keeps the creator's group.
      }
    }
    struct stat st;
    if (fstat(fd, &st) != 0) break;
    if (!S_ISREG(st.st_mode)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!LockByte(fd, F_WRLCK, kGuardByte, true)) break;
    if (fstat(fd, &st) != 0) break;
    if (st.st_nlink == 0) continue;  // its last holder removed it while we waited

    const int held = HeldByOthers(fd);
    if (held < 0) break;
    if (!held && !create) {
      if (SameFile(path, fd)) unlink(path.c_str());  // stale: its holders died
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    void* map = nullptr;
    if (!held) {
      if (ftruncate(fd, 0) != 0 || ftruncate(fd, kFileSize) != 0) break;
      map = Map(fd);
      if (!map) break;
      if (!InitObject(static_cast<char*>(map), name, kind)) {
        munmap(map, kFileSize);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
      }
    } else {
      map = size_t(st.st_size) >= kFileSize ? Map(fd) : nullptr;
      DWORD error = map ? CheckObject(static_cast<char*>(map), name, kind) : ERROR_INVALID_HANDLE;
      if (error != ERROR_SUCCESS) {
        if (map) munmap(map, kFileSize);
        SetLastError(error);
        return nullptr;
      }
    }
    if (!LockByte(fd, F_RDLCK, kHolderByte, false)) {
      const int err = errno;
      munmap(map, kFileSize);
      errno = err;
      break;
    }
    LockByte(fd, F_UNLCK, kGuardByte, false);

    auto* raw = new (std::nothrow) KernelObject(path, closer.Release(), map, kind, channel);
    if (!raw) {
      // Closing drops both locks; a stale file is harmless.
      munmap(map, kFileSize);
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::shared_ptr<KernelObject> object;
    try {
      object.reset(raw);
      Table()[path] = object;
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;  // reset() deleted raw when it failed; a failed insert closes it here
    }
    if (existed) *existed = held != 0;
    SetLastError(ERROR_SUCCESS);
    return object;
  }
  SetLastError(errno ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE);
  return nullptr;
}

KernelObject::~KernelObject() {
  if (m_holds.load() > 0) {
    // A thread of this process still owns the mutex; its robust-list entry points into
    // the mapping, so the mapping and the hold stay until the process ends.
    OutputDebugString(u"KernelObject: closed while a thread owns the mutex; kept until exit\n");
    return;
  }
  std::lock_guard<std::recursive_mutex> table(TableLock());
  if (auto it = Table().find(m_path); it != Table().end() && it->second.expired()) Table().erase(it);
  if (LockByte(m_fd, F_WRLCK, kGuardByte, true)) {
    LockByte(m_fd, F_UNLCK, kHolderByte, false);
    if (HeldByOthers(m_fd) == 0 && SameFile(m_path, m_fd)) unlink(m_path.c_str());
  }
  munmap(m_map, kFileSize);
  close(m_fd);
}

void* KernelObject::State() const { return static_cast<char*>(m_map) + kStateOffset; }

}  // namespace platform
