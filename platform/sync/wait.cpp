#include "platform/sync/wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// A wait over named objects of more than one directory cannot sleep on one word; it
// looks again at this interval.
constexpr DWORD kMixedChannelSliceMs = 20;
// The longest sleep on a word another process may cut away from under the sleeper.
constexpr DWORD kMendedSleepMs = 1000;

std::atomic_ref<uint32_t> Word(uint32_t* p) { return std::atomic_ref<uint32_t>(*p); }

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Threads now waiting for in-process and named objects together.
std::atomic<int> g_bridgedWaiters{0};

struct SharedChannels {
  std::mutex lock;
  std::vector<WakeChannel*> list;
};

SharedChannels& Shared() {
  static SharedChannels* channels = new SharedChannels;  // lives until exit
  return *channels;
}

class BridgeScope {
 public:
  explicit BridgeScope(bool on) : m_on(on) {
    if (m_on) g_bridgedWaiters.fetch_add(1);
  }
  ~BridgeScope() {
    if (m_on) g_bridgedWaiters.fetch_sub(1);
  }
  BridgeScope(const BridgeScope&) = delete;
  BridgeScope& operator=(const BridgeScope&) = delete;

 private:
  bool m_on;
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
  const timespec* limit = nullptr;
  if (timeoutMs != INFINITE) {
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = long(timeoutMs % 1000) * 1000000L;
    limit = &ts;
  }
  if (Futex(m_word, m_shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, limit) == 0) return true;
  if (errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT) return true;
  SetLastErrorFromErrno();
  return false;
}

WakeChannel& ProcessWakeChannel() {
  static uint32_t word = 0;
  static WakeChannel channel(&word, false);
  return channel;
}

void RegisterSharedWakeChannel(WakeChannel* channel) {
  SharedChannels& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  if (std::find(s.list.begin(), s.list.end(), channel) == s.list.end()) s.list.push_back(channel);
}

void RingBridgedChannels() {
  if (g_bridgedWaiters.load() == 0) return;
  SharedChannels& s = Shared();
  std::lock_guard<std::mutex> guard(s.lock);
  for (WakeChannel* c : s.list) c->Ring();
}

DWORD WaitForAny(Waitable* const* objects, size_t count, DWORD timeoutMs) {
  if (!objects || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Sleep on the first shared channel when there is one: named objects can only be
  // announced there, and in-process ones are bridged onto it for the time of the wait.
  WakeChannel* channel = nullptr;
  bool anyLocal = false;
  bool severalShared = false;
  for (size_t i = 0; i < count; ++i) {
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    WakeChannel& c = objects[i]->Channel();
    if (!c.IsShared()) {
      anyLocal = true;
    } else if (!channel) {
      channel = &c;
    } else if (channel != &c) {
      severalShared = true;
    }
  }
  BridgeScope bridge(channel && anyLocal);
  if (!channel) channel = &ProcessWakeChannel();

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const uint32_t seen = channel->Load();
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
    if (!channel->Sleep(seen, slice)) return WAIT_FAILED;
  }
}

}  // namespace platform
