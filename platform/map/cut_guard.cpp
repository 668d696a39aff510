#include "platform/map/cut_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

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

// One block of the chain. A block, once linked, stays linked and mapped until exit: the
// handler may be walking it at any time.
struct Block {
  static constexpr int kSlots = 256;
  Range ranges[kSlots];
  std::atomic<Block*> next{nullptr};
};

struct Table {
  std::atomic<Block*> first{nullptr};
  std::atomic<uintptr_t> pageSize{0};
  struct sigaction previous {};
  std::once_flag installed;
};

// Constant-initialised, so that it is whole before any constructor runs, and trivially
// destructible, so that it stays whole while the process exits.
constinit Table g_table;

// Maps a zero page over the page of `at` when a guarded range holds it.
bool CoverCut(uintptr_t at) {
  const uintptr_t page = g_table.pageSize.load(std::memory_order_relaxed);
  if (page == 0) return false;
  for (Block* b = g_table.first.load(std::memory_order_acquire); b; b = b->next.load(std::memory_order_acquire)) {
    for (Range& r : b->ranges) {
      const uintptr_t base = r.base.load(std::memory_order_acquire);
      if (base == 0 || at < base || at - base >= r.length.load(std::memory_order_relaxed)) continue;
      void* start = reinterpret_cast<void*>(at & ~(page - 1));
      void* zero = ::mmap(start, page, r.protection.load(std::memory_order_relaxed),
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zero == MAP_FAILED) return false;
      r.cuts.fetch_add(1, std::memory_order_acq_rel);
      return true;
    }
  }
  return false;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  const bool covered = info && info->si_code > 0 && CoverCut(reinterpret_cast<uintptr_t>(info->si_addr));
  errno = saved;
  if (covered) return;
  const struct sigaction& previous = g_table.previous;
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
  g_table.pageSize.store(uintptr_t(::sysconf(_SC_PAGESIZE)), std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_table.previous);
}

// Claims a free slot of `block` for the range; null when every slot is taken.
Range* Claim(Block* block, void* base, size_t length, int protection) {
  for (Range& r : block->ranges) {
    // A free slot is claimed with a placeholder base that matches no address.
    uintptr_t expected = 0;
    if (!r.base.compare_exchange_strong(expected, UINTPTR_MAX, std::memory_order_acq_rel)) continue;
    r.length.store(length, std::memory_order_relaxed);
    r.protection.store(protection, std::memory_order_relaxed);
    r.cuts.store(0, std::memory_order_relaxed);
    r.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return &r;
  }
  return nullptr;
}

// A new block from `memory` holding the range, linked at the chain's end; null when no
// memory can be had.
Range* Grow(CutTableMemory memory, void* base, size_t length, int protection) {
  void* room = memory ? memory(sizeof(Block)) : nullptr;
  if (!room) return nullptr;
  Block* block = ::new (room) Block;
  Range* range = Claim(block, base, length, protection);
  std::atomic<Block*>* link = &g_table.first;
  for (;;) {
    Block* expected = nullptr;
    if (link->compare_exchange_strong(expected, block, std::memory_order_acq_rel)) return range;
    link = &expected->next;  // another thread linked a block first: go on past it
  }
}

}  // namespace

void* MapCutTableMemory(size_t bytes) {
  void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return room == MAP_FAILED ? nullptr : room;
}

bool CutGuard::Watch(void* base, size_t length, int protection) {
  Release();
  std::call_once(g_table.installed, Install);
  Range* range = nullptr;
  for (Block* b = g_table.first.load(std::memory_order_acquire); b && !range; b = b->next.load(std::memory_order_acquire)) {
    range = Claim(b, base, length, protection);
  }
  if (!range) range = Grow(m_memory, base, length, protection);
  if (!range) {
    errno = ENOMEM;
    return false;
  }
  m_base = &range->base;
  m_cuts = &range->cuts;
  return true;
}

void CutGuard::Release() {
  if (!m_base) return;
  m_base->store(0, std::memory_order_release);
  m_base = nullptr;
  m_cuts = nullptr;
}

void CutGuard::Swap(CutGuard& other) noexcept {
  std::swap(m_memory, other.m_memory);
  std::swap(m_base, other.m_base);
  std::swap(m_cuts, other.m_cuts);
}

bool MendedMapping::Map(int fd, size_t size) {
  Unmap();
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return false;
  if (!m_guard.Watch(base, size, PROT_READ | PROT_WRITE)) {
    ::munmap(base, size);  // never used unguarded
    errno = ENOMEM;
    return false;
  }
  m_fd = fd;
  m_base = base;
  m_size = size;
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
