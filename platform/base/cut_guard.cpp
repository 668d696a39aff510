#include "platform/base/cut_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The module's guarded ranges. The handler reads them lock-free; a slot is claimed by
// setting its base last and freed by clearing its base first.
struct Range {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<int> protection{0};
  std::atomic<uint32_t> cuts{0};
};

constexpr int kSlots = 256;

struct Table {
  Range ranges[kSlots];
  std::atomic<uintptr_t> pageSize{0};
  struct sigaction previous {};
  std::once_flag installed;
};

Table& Ranges() {
  static auto* table = new Table;  // lives until exit: the handler may run at any time
  return *table;
}

// Maps a zero page over the page of `at` when a guarded range holds it.
bool CoverCut(uintptr_t at) {
  Table& t = Ranges();
  const uintptr_t page = t.pageSize.load(std::memory_order_relaxed);
  if (page == 0) return false;
  for (Range& r : t.ranges) {
    const uintptr_t base = r.base.load(std::memory_order_acquire);
    if (base == 0 || at < base || at - base >= r.length.load(std::memory_order_relaxed)) continue;
    void* start = reinterpret_cast<void*>(at & ~(page - 1));
    void* zero = ::mmap(start, page, r.protection.load(std::memory_order_relaxed),
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zero == MAP_FAILED) return false;
    r.cuts.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  return false;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const bool covered = info && info->si_code > 0 && CoverCut(reinterpret_cast<uintptr_t>(info->si_addr));
  errno = saved;
  if (covered) return;
  const struct sigaction& previous = Ranges().previous;
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // Nobody's: the default action, as without this handler. A fault faults again on
  // return; a sent signal is sent again.
  ::signal(signal, SIG_DFL);
  if (!info || info->si_code <= 0) ::raise(signal);
}

void Install() {
  Table& t = Ranges();
  t.pageSize.store(uintptr_t(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &t.previous);
}

}  // namespace

bool CutGuard::Watch(void* base, size_t length, int protection) {
  Release();
  Table& t = Ranges();
  std::call_once(t.installed, Install);
  for (int i = 0; i < kSlots; ++i) {
    Range& r = t.ranges[i];
    // A free slot is claimed with a placeholder base that matches no address.
    uintptr_t expected = 0;
    if (!r.base.compare_exchange_strong(expected, UINTPTR_MAX, std::memory_order_acq_rel)) continue;
    r.length.store(length, std::memory_order_relaxed);
    r.protection.store(protection, std::memory_order_relaxed);
    r.cuts.store(0, std::memory_order_relaxed);
    r.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    m_slot = i;
    m_cuts = &r.cuts;
    return true;
  }
  return false;
}

void CutGuard::Release() {
  if (m_slot < 0) return;
  Ranges().ranges[m_slot].base.store(0, std::memory_order_release);
  m_slot = -1;
  m_cuts = nullptr;
}

bool MendedMapping::Map(int fd, size_t size) {
  Unmap();
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  m_fd = fd;
  m_base = base;
  m_size = size;
  m_guard.Watch(base, size, PROT_READ | PROT_WRITE);
  m_mended.store(0, std::memory_order_relaxed);
  return true;
}

void MendedMapping::Unmap() {
  m_guard.Release();
  if (m_base) ::munmap(m_base, m_size);
  m_base = nullptr;
  m_size = 0;
  m_fd = -1;
}

bool MendedMapping::MendCut(uint32_t cuts) {
  std::lock_guard<std::mutex> lock(m_mending);
  if (cuts == m_mended.load(std::memory_order_acquire)) return false;  // another thread mended it
  struct stat st;
  if (::fstat(m_fd, &st) != 0) return false;
  if (size_t(st.st_size) < m_size && ::ftruncate(m_fd, off_t(m_size)) != 0) return false;
  // Cut again meanwhile: the fault is covered again and counted, and mended next time.
  if (::mmap(m_base, m_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0) == MAP_FAILED) return false;
  m_mended.store(cuts, std::memory_order_release);
  return true;
}

}  // namespace platform
