/*
 * Reads the monotonic and real-time clocks into tick counts and SYSTEMTIME parts, and serves them
 * through an atomic pointer to the clock in use, which a test may replace and null restores to the
 * system clock.
 */
#include "platform/sync/clock.h"

#include <time.h>

#include <atomic>

namespace platform {

namespace {

SYSTEMTIME FromTimespec(const timespec& ts, bool local) {
  tm parts{};
  if (local) localtime_r(&ts.tv_sec, &parts);
  else gmtime_r(&ts.tv_sec, &parts);
  SYSTEMTIME st{};
  st.wYear = WORD(parts.tm_year + 1900);
  st.wMonth = WORD(parts.tm_mon + 1);
  st.wDayOfWeek = WORD(parts.tm_wday);
  st.wDay = WORD(parts.tm_mday);
  st.wHour = WORD(parts.tm_hour);
  st.wMinute = WORD(parts.tm_min);
  st.wSecond = WORD(parts.tm_sec);
  // Whole milliseconds are truncated: 999,999,999 ns gives 999; a timespec with tv_nsec 0, as
  // UnixTimeToLocalTime builds, gives 0.
  st.wMilliseconds = WORD(ts.tv_nsec / 1000000);
  return st;
}

class SystemClock final : public IClock {
 public:
  uint64_t TickCount64() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s and 250,000,000 ns give 5250 ms.
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  }
  SYSTEMTIME LocalTime() override { return Now(true); }
  SYSTEMTIME SystemTime() override { return Now(false); }

 private:
  static SYSTEMTIME Now(bool local) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromTimespec(ts, local);
  }
};

SystemClock g_systemClock;
std::atomic<IClock*> g_clock{nullptr};

}  // namespace

bool UnixTimeToLocalTime(int64_t seconds, SYSTEMTIME* local) {
  if (!local) return false;
  const time_t t = static_cast<time_t>(seconds);
  tm parts{};
  // This conversion only tells whether the platform can convert t; FromTimespec converts it again
  // to fill the parts.
  if (!localtime_r(&t, &parts)) return false;
  timespec ts{};
  ts.tv_sec = t;
  *local = FromTimespec(ts, true);
  return true;
}

IClock& Clock() {
  // The acquire load pairs with the release store in SetClock, so a clock installed on another
  // thread is seen fully built.
  IClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_systemClock;
}

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace platform
