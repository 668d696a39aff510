// Waiting for one of several objects, in-process and named alike.
//
// Named objects belong to a wake channel: a 32-bit futex word in a file of the
// kernel-object directory that every process maps, bumped whenever one of its objects may
// have become signalled. An in-process object wakes only the waits that are on it: each
// wait links a word of its own (a Waiter) into the object's WaiterList, and the object
// rings that word when it is signalled. A wait on named and in-process objects together
// sleeps on both words at once. A waiter reads its words, checks its objects, and sleeps
// only while the words are unchanged, so no signal is missed between the check and the
// sleep.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/map/cut_guard.h"
#include "platform/base/types.h"

namespace platform {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

class WakeChannel {
 public:
  // word: 4-byte aligned; shared: it lies in a mapping that other processes share.
  WakeChannel(uint32_t* word, bool shared) : m_word(word), m_shared(shared) {}
  // A shared word at the start of `mapping`, a file any holder may cut: the channel maps
  // it again after a cut, and sleeps at most kMendedSleepMs at a time so that a cut
  // while it sleeps is mended soon.
  explicit WakeChannel(MendedMapping* mapping)
      : m_word(static_cast<uint32_t*>(mapping->Base())), m_shared(true), m_mapping(mapping) {}
  WakeChannel(const WakeChannel&) = delete;
  WakeChannel& operator=(const WakeChannel&) = delete;

  bool IsShared() const { return m_shared; }
  uint32_t Load() const;
  // Bumps the word and wakes every thread sleeping on it.
  void Ring();
  // Sleeps while the word equals `seen`, at most timeoutMs (INFINITE: no limit).
  // False on an unexpected failure (last error set); a wake-up, a changed word, a
  // time-out or an interruption all answer true.
  bool Sleep(uint32_t seen, DWORD timeoutMs) const;
  // As Sleep, also ending when the private word `own` no longer holds `ownSeen`.
  bool SleepWith(uint32_t seen, uint32_t* own, uint32_t ownSeen, DWORD timeoutMs) const;

 private:
  void Mend() const {
    if (m_mapping) m_mapping->Mend();
  }

  uint32_t* m_word;
  bool m_shared;
  MendedMapping* m_mapping = nullptr;
};

// The channel that in-process objects answer for Channel(): private, never slept on (they
// wake their own waiters).
WakeChannel& ProcessWakeChannel();

// One wait's own word: the in-process objects it waits on bump it and wake it.
class Waiter {
 public:
  uint32_t Load() const { return Atomic().load(); }
  void Wake();
  // Sleeps while the word equals `seen`, as WakeChannel::Sleep.
  bool Sleep(uint32_t seen, DWORD timeoutMs);
  uint32_t* Word() { return &m_word; }
  // Set where a wait on named objects too cannot sleep on both words (a kernel without the
  // vector wait): the objects then ring the shared channel it sleeps on.
  void Bridge(WakeChannel* channel) { m_bridge = channel; }

 private:
  std::atomic_ref<uint32_t> Atomic() const { return std::atomic_ref<uint32_t>(m_word); }

  alignas(4) mutable uint32_t m_word = 0;
  WakeChannel* m_bridge = nullptr;
};

// A wait's place in one object's list.
struct WaitLink {
  Waiter* waiter = nullptr;
  WaitLink* prev = nullptr;
  WaitLink* next = nullptr;
};

// The waits now on one in-process object.
class WaiterList {
 public:
  WaiterList() = default;
  WaiterList(const WaiterList&) = delete;
  WaiterList& operator=(const WaiterList&) = delete;
  void Add(WaitLink* link);
  void Remove(WaitLink* link);
  // Wakes every wait on the object; the caller has made the object signalled first.
  void WakeAll();

 private:
  std::mutex m_lock;
  WaitLink* m_head = nullptr;
};

// How many times a sleep of WaitForAny has ended in this process (wake-ups, time-outs and
// interruptions alike), for tests and benchmarks that count wake-ups.
uint64_t WaitWakeUps();

class Waitable {
 public:
  virtual ~Waitable() = default;
  // True when the object is signalled; takes the signal as a satisfied wait does
  // (an auto-reset event is reset, a named event marks its raise as seen).
  virtual bool TryAcquire() = 0;
  virtual WakeChannel& Channel() = 0;
  // An in-process object's list of waits, which it wakes when signalled; null for a named
  // object, which its shared Channel() announces.
  virtual WaiterList* Waiters() { return nullptr; }
};

// Waits until one of the objects is signalled: WAIT_OBJECT_0 + the lowest index of a
// signalled object (only that one is acquired), WAIT_TIMEOUT, or WAIT_FAILED with the
// last error set (no list, count 0, a null object, a failed sleep).
DWORD WaitForAny(Waitable* const* objects, size_t count, DWORD timeoutMs);
inline DWORD WaitForOne(Waitable& object, DWORD timeoutMs) {
  Waitable* one = &object;
  return WaitForAny(&one, 1, timeoutMs);
}

}  // namespace platform
