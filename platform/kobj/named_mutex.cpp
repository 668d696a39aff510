// A named mutex is a lock the kernel holds: the owning process's open-file-description
// lock on the owner byte of the object's file (kernel_object.cpp). The kernel drops it
// when the owner dies, so no process, root's service included, keeps lock state or
// follows a pointer in the file that every member may write. Inside the process the
// threads take turns first (MutexOwnership), since the byte's lock is the process's.
//
// The owned word in the file only tells: its owner sets it once it has the byte and
// clears it before letting go, so whoever takes the byte and finds it set took a mutex
// whose owner died holding it. A member who writes it costs a wrong answer, no more.
//
// The waiters word beside it counts the threads that sleep for the byte: an owner that
// lets go rings the machine's wake channel only when it is not 0, so that a mutex taken
// and let go without a rival wakes no thread that sleeps on the channel for something
// else. A member who writes it costs rings for nothing, or waiters that try again after
// kRetryMs, as for an owner that died.
#include "platform/kobj/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <new>
#include <string>

#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"
#include "platform/kobj/object_file.h"

namespace platform {

namespace {

constexpr off_t kOwnerByte = 2;
// How often a waiter tries the owner byte again without a wake-up: a dead owner's lock
// goes without anyone ringing.
constexpr DWORD kRetryMs = 50;
// How often a thread waiting for another thread of its process looks whether that thread
// still lives.
constexpr auto kOwnerCheck = std::chrono::milliseconds(50);

using Clock = std::chrono::steady_clock;

pid_t ThisThread() { return pid_t(::syscall(SYS_gettid)); }

bool ThreadLives(pid_t thread) { return ::syscall(SYS_tgkill, ::getpid(), thread, 0) == 0 || errno != ESRCH; }

std::atomic_ref<uint32_t> OwnedWord(KernelObject& object) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(object.State()));
}

std::atomic_ref<uint32_t> WaitersWord(KernelObject& object) {
  return std::atomic_ref<uint32_t>(static_cast<uint32_t*>(object.State())[1]);
}

// 1 taken, 0 held by another description, -1 on error (errno set).
int TryOwnerByte(int fd) {
  if (LockByte(fd, F_WRLCK, kOwnerByte)) return 1;
  return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// Milliseconds left until `deadline`, INFINITE without one.
DWORD Left(bool timed, Clock::time_point deadline) {
  if (!timed) return INFINITE;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : DWORD(std::min<long long>(left, INFINITE - 1));
}

}  // namespace

std::unique_ptr<NamedMutex> NamedMutex::Open(std::u16string_view name, bool create, bool atOnce) {
  return OpenNamedObject<NamedMutex>(
      name, KernelObjectKind::Mutex, create,
      [](std::shared_ptr<KernelObject> object) { return new (std::nothrow) NamedMutex(std::move(object)); }, atOnce);
}

std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreate(std::u16string_view name) { return Open(name, true); }
std::unique_ptr<NamedMutex> NamedMutex::OpenOrCreateAtOnce(std::u16string_view name) {
  return Open(name, true, true);
}
std::unique_ptr<NamedMutex> NamedMutex::OpenExisting(std::u16string_view name) { return Open(name, false); }

bool NamedMutex::Busy(std::u16string_view name) {
  const std::string file = KernelObjectFileName(name);
  const int directory = file.empty() ? -1 : OpenKernelObjectDirectory(false);
  if (directory < 0) return false;
  const UniqueFd fd(::openat(directory, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ByteHeldByOthers(fd.Get(), kObjectGuardByte) == 1 || ByteHeldByOthers(fd.Get(), kOwnerByte) == 1;
}

DWORD NamedMutex::Lock() { return Lock(INFINITE); }

DWORD NamedMutex::Lock(DWORD timeoutMs) {
  const bool timed = timeoutMs != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
  MutexOwnership& own = m_object->Ownership();
  const pid_t self = ThisThread();
  bool abandoned = false;
  {
    std::unique_lock<std::mutex> lock(own.lock);
    if (own.owner == self) {
      ++own.count;
      return WAIT_OBJECT_0;
    }
    while (own.owner != 0) {
      if (!ThreadLives(own.owner)) {
        // Its owner thread ended holding it: this process still has the byte.
        OutputDebugString(u"NamedMutex: acquired a mutex abandoned by its dead owner thread\n");
        own.owner = self;
        own.count = 1;
        return WAIT_ABANDONED;
      }
      auto until = Clock::now() + kOwnerCheck;
      if (timed) until = std::min(until, deadline);
      own.released.wait_until(lock, until);
      if (timed && own.owner != 0 && Clock::now() >= deadline) return WAIT_TIMEOUT;
    }
    own.owner = self;  // this thread now tries the byte for the process
  }
  const DWORD result = TakeOwnerByte(timed, deadline, &abandoned);
  std::lock_guard<std::mutex> lock(own.lock);
  if (result == WAIT_OBJECT_0) {
    own.count = 1;
    if (abandoned) {
      OutputDebugString(u"NamedMutex: acquired a mutex abandoned by its dead owner\n");
      return WAIT_ABANDONED;
    }
    return WAIT_OBJECT_0;
  }
  own.owner = 0;
  own.released.notify_one();
  return result;
}

DWORD NamedMutex::TakeOwnerByte(bool timed, std::chrono::steady_clock::time_point deadline, bool* abandoned) {
  WakeChannel& channel = m_object->Channel();
  const int fd = m_object->Descriptor();
  const auto tryByte = [&]() -> DWORD {
    const int taken = TryOwnerByte(fd);
    if (taken < 0) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    if (taken == 0) return WAIT_TIMEOUT;
    *abandoned = OwnedWord(*m_object).exchange(1) != 0;
    return WAIT_OBJECT_0;
  };
  if (const DWORD first = tryByte(); first != WAIT_TIMEOUT) return first;
  // Counted before every later try: an owner that lets go after it rings.
  WaitersWord(*m_object).fetch_add(1);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    const uint32_t seen = channel.Load();
    if (result = tryByte(); result != WAIT_TIMEOUT) break;
    const DWORD left = Left(timed, deadline);
    if (left == 0) break;
    if (!channel.Sleep(seen, std::min(left, kRetryMs))) {
      result = WAIT_FAILED;
      break;
    }
  }
  WaitersWord(*m_object).fetch_sub(1);
  return result;
}

bool NamedMutex::Unlock() {
  MutexOwnership& own = m_object->Ownership();
  std::lock_guard<std::mutex> lock(own.lock);
  if (own.owner != ThisThread() || own.count == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return false;
  }
  if (--own.count > 0) return true;
  OwnedWord(*m_object).store(0);
  LockByte(m_object->Descriptor(), F_UNLCK, kOwnerByte);
  own.owner = 0;
  own.released.notify_one();
  // A waiter counts itself before it tries the byte: one that tried before the release
  // is seen here.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (WaitersWord(*m_object).load() != 0) m_object->Channel().Ring();
  return true;
}

void NamedMutex::Holder(long* pid, long* uid, const std::function<bool()>& stopAsked,
                        std::chrono::milliseconds budget) const {
  const ByteLockHolder holder =
      FindByteLockHolder(ByteLockSiteOf(m_object->Descriptor(), kOwnerByte), stopAsked, budget);
  *pid = holder.pid;
  *uid = holder.uid;
}

}  // namespace platform
