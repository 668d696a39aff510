// Waiting for one of several objects, in-process and named alike.
//
// Every waitable object belongs to a wake channel: a 32-bit futex word that is bumped
// whenever one of the channel's objects may have become signalled. The in-process
// objects share one private word per process; the named objects of one kernel-object
// directory share one word in a file that every process maps. A waiter reads the word,
// checks its objects, and sleeps only while the word is unchanged, so no signal is
// missed between the check and the sleep.
#pragma once

#include <cstdint>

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

 private:
  void Mend() const {
    if (m_mapping) m_mapping->Mend();
  }

  uint32_t* m_word;
  bool m_shared;
  MendedMapping* m_mapping = nullptr;
};

// The channel of this process's in-process objects.
WakeChannel& ProcessWakeChannel();
// Makes a shared channel ring as well when an in-process object is signalled while some
// thread waits for in-process and named objects together. Registered channels stay
// registered for the life of the process (they are never unmapped).
void RegisterSharedWakeChannel(WakeChannel* channel);
// Rings the shared channels for in-process objects, when a mixed wait needs it.
void RingBridgedChannels();

class Waitable {
 public:
  virtual ~Waitable() = default;
  // True when the object is signalled; takes the signal as a satisfied wait does
  // (an auto-reset event is reset, a named event marks its raise as seen).
  virtual bool TryAcquire() = 0;
  virtual WakeChannel& Channel() = 0;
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
