// A clock that stands still at a chosen local time, installed for the life of the object.
#pragma once

#include "platform/sync/clock.h"

namespace testing_support {

class ScopedFixedClock : public platform::IClock {
 public:
  explicit ScopedFixedClock(const SYSTEMTIME& local) : m_local(local) { platform::SetClock(this); }
  ~ScopedFixedClock() override { platform::SetClock(nullptr); }
  ScopedFixedClock(const ScopedFixedClock&) = delete;
  ScopedFixedClock& operator=(const ScopedFixedClock&) = delete;

  void Set(const SYSTEMTIME& local) { m_local = local; }

  uint64_t TickCount64() override { return 1000; }
  SYSTEMTIME LocalTime() override { return m_local; }
  SYSTEMTIME SystemTime() override { return m_local; }

 private:
  SYSTEMTIME m_local;
};

}  // namespace testing_support
