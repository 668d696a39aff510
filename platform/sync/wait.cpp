#include "platform/sync/wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <new>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// A wait over named objects of more than one directory cannot sleep on one word; it
// looks again at this interval.
constexpr DWORD kMixedChannelSliceMs = 20;
// The longest sleep on a word another process may cut away from under the sleeper.
constexpr DWORD kMendedSleepMs = 1000;
// The vector wait's flags (not in every header set).
constexpr uint32_t kFutex2SizeU32 = 0x02;
constexpr uint32_t kFutex2Private = FUTEX_PRIVATE_FLAG;
// Waits of up to this many in-process objects link them without allocating.
constexpr size_t kInlineLinks = 8;

std::atomic<uint64_t> g_wakeUps{0};

std::atomic_ref<uint32_t> Word(uint32_t* p) { return std::atomic_ref<uint32_t>(*p); }

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// A relative limit for the single-word wait; null for no limit.
const timespec* Relative(DWORD timeoutMs, timespec* ts) {
  if (timeoutMs == INFINITE) return nullptr;
  ts->tv_sec = timeoutMs / 1000;
  ts->tv_nsec = long(timeoutMs % 1000) * 1000000L;
  return ts;
}

// True for the outcomes a caller takes as "look again".
bool Woken(long result) { return result >= 0 || errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT; }

long FutexWaitVector(futex_waitv* waiters, unsigned count, DWORD timeoutMs) {
  timespec limit{};
  const timespec* at = nullptr;
  if (timeoutMs != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &limit);
    limit.tv_sec += timeoutMs / 1000;
    limit.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (limit.tv_nsec >= 1000000000L) {
      limit.tv_sec += 1;
      limit.tv_nsec -= 1000000000L;
    }
    at = &limit;
  }
  return syscall(SYS_futex_waitv, waiters, count, 0, at, CLOCK_MONOTONIC);
}

// Whether the kernel has the vector wait: asked once, with a value that does not match.
bool HasVectorWait() {
  static const bool has = [] {
    uint32_t word = 0;
    futex_waitv one{1, reinterpret_cast<uintptr_t>(&word), kFutex2SizeU32 | kFutex2Private, 0};
    return syscall(SYS_futex_waitv, &one, 1u, 0, nullptr, CLOCK_MONOTONIC) == -1 && errno == EAGAIN;
  }();
  return has;
}

// Links a wait into the lists of its in-process objects for its time.
class WaitLinks {
 public:
  WaitLinks() = default;
  WaitLinks(const WaitLinks&) = delete;
  WaitLinks& operator=(const WaitLinks&) = delete;
  ~WaitLinks() {
    for (size_t i = 0; i < m_count; ++i) m_lists[i]->Remove(&m_links[i]);
  }
  bool Reserve(size_t count) {
    if (count <= kInlineLinks) {
      m_links = m_inlineLinks;
      m_lists = m_inlineLists;
      return true;
    }
    m_heapLinks.reset(new (std::nothrow) WaitLink[count]);
    m_heapLists.reset(new (std::nothrow) WaiterList*[count]);
    m_links = m_heapLinks.get();
    m_lists = m_heapLists.get();
    return m_links && m_lists;
  }
  void Link(WaiterList* list, Waiter* waiter) {
    m_links[m_count].waiter = waiter;
    m_lists[m_count] = list;
    list->Add(&m_links[m_count]);
    ++m_count;
  }

 private:
  WaitLink m_inlineLinks[kInlineLinks];
  WaiterList* m_inlineLists[kInlineLinks] = {};
  std::unique_ptr<WaitLink[]> m_heapLinks;
  std::unique_ptr<WaiterList*[]> m_heapLists;
  WaitLink* m_links = nullptr;
  WaiterList** m_lists = nullptr;
  size_t m_count = 0;
};

}  // namespace

uint32_t WakeChannel::Load() const {
  Mend();
  return Word(m_word).load();
}

void WakeChannel::Ring() {
  Mend();
  Word(m_word).fetch_add(1);
  Futex(m_word, m_shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool WakeChannel::Sleep(uint32_t seen, DWORD timeoutMs) const {
  Mend();
  if (m_mapping) timeoutMs = std::min(timeoutMs, kMendedSleepMs);
  timespec ts{};
  if (Woken(Futex(m_word, m_shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, Relative(timeoutMs, &ts)))) return true;
  SetLastErrorFromErrno();
  return false;
}

bool WakeChannel::SleepWith(uint32_t seen, uint32_t* own, uint32_t ownSeen, DWORD timeoutMs) const {
  Mend();
  if (m_mapping) timeoutMs = std::min(timeoutMs, kMendedSleepMs);
  futex_waitv words[2] = {
      {ownSeen, reinterpret_cast<uintptr_t>(own), kFutex2SizeU32 | kFutex2Private, 0},
      {seen, reinterpret_cast<uintptr_t>(m_word), kFutex2SizeU32 | (m_shared ? 0 : kFutex2Private), 0},
  };
  if (Woken(FutexWaitVector(words, 2, timeoutMs))) return true;
  SetLastErrorFromErrno();
  return false;
}

WakeChannel& ProcessWakeChannel() {
  static uint32_t word = 0;
  static WakeChannel channel(&word, false);
  return channel;
}

void Waiter::Wake() {
  if (m_bridge) {
    m_bridge->Ring();
    return;
  }
  Atomic().fetch_add(1);
  Futex(&m_word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

bool Waiter::Sleep(uint32_t seen, DWORD timeoutMs) {
  timespec ts{};
  if (Woken(Futex(&m_word, FUTEX_WAIT_PRIVATE, seen, Relative(timeoutMs, &ts)))) return true;
  SetLastErrorFromErrno();
  return false;
}

void WaiterList::Add(WaitLink* link) {
  std::lock_guard<std::mutex> guard(m_lock);
  link->prev = nullptr;
  link->next = m_head;
  if (m_head) m_head->prev = link;
  m_head = link;
}

void WaiterList::Remove(WaitLink* link) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (link->prev) {
    link->prev->next = link->next;
  } else {
    m_head = link->next;
  }
  if (link->next) link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

void WaiterList::WakeAll() {
  // Under the lock, so that no wait leaves (and frees its link) while it is woken.
  std::lock_guard<std::mutex> guard(m_lock);
  for (WaitLink* link = m_head; link; link = link->next) link->waiter->Wake();
}

uint64_t WaitWakeUps() { return g_wakeUps.load(); }

DWORD WaitForAny(Waitable* const* objects, size_t count, DWORD timeoutMs) {
  if (!objects || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Sleep on the first shared channel when there is one: named objects can only be
  // announced there. In-process objects ring the wait's own word.
  WakeChannel* channel = nullptr;
  size_t locals = 0;
  bool severalShared = false;
  for (size_t i = 0; i < count; ++i) {
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    if (objects[i]->Waiters()) {
      ++locals;
      continue;
    }
    WakeChannel& c = objects[i]->Channel();
    if (!channel) {
      channel = &c;
    } else if (channel != &c) {
      severalShared = true;
    }
  }
  Waiter waiter;
  // Without the vector wait, a mixed wait sleeps on the shared word and its objects ring it.
  const bool bridged = channel && locals > 0 && !HasVectorWait();
  if (bridged) waiter.Bridge(channel);
  WaitLinks links;
  if (!links.Reserve(locals)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  for (size_t i = 0; i < count; ++i) {
    if (WaiterList* list = objects[i]->Waiters()) links.Link(list, &waiter);
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const uint32_t ownSeen = waiter.Load();
    const uint32_t seen = channel ? channel->Load() : 0;
    for (size_t i = 0; i < count; ++i) {
      if (objects[i]->TryAcquire()) return WAIT_OBJECT_0 + DWORD(i);
    }
    DWORD slice = INFINITE;
    if (timeoutMs != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      slice = DWORD(std::min<long long>(left, INFINITE - 1));
    }
    if (severalShared) slice = std::min(slice, kMixedChannelSliceMs);
    bool slept;
    if (!channel) {
      slept = waiter.Sleep(ownSeen, slice);
    } else if (locals == 0 || bridged) {
      slept = channel->Sleep(seen, slice);
    } else {
      slept = channel->SleepWith(seen, waiter.Word(), ownSeen, slice);
    }
    g_wakeUps.fetch_add(1, std::memory_order_relaxed);
    if (!slept) return WAIT_FAILED;
  }
}

}  // namespace platform
