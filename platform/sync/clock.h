// Tick count and local time behind a replaceable clock, so tests can fix the time.
#pragma once

#include "platform/base/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

namespace platform {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since the machine started (monotonic).
  virtual uint64_t TickCount64() = 0;
  virtual SYSTEMTIME LocalTime() = 0;
  virtual SYSTEMTIME SystemTime() = 0;
};

// The clock in use; the system clock unless a test installed another.
IClock& Clock();
// Installs a clock (null restores the system clock). The caller keeps it alive.
void SetClock(IClock* clock);

// The 32-bit tick count: milliseconds since start, wrapping after about 49.7 days.
inline DWORD GetTickCount() { return static_cast<DWORD>(Clock().TickCount64()); }
inline uint64_t GetTickCount64() { return Clock().TickCount64(); }
// Seconds since 1970-01-01 00:00:00 UTC in local time, by the zone's rules for that date
// (day of week filled, milliseconds 0). False when the platform cannot convert it.
bool UnixTimeToLocalTime(int64_t seconds, SYSTEMTIME* local);

inline void GetLocalTime(SYSTEMTIME* st) { *st = Clock().LocalTime(); }
inline void GetSystemTime(SYSTEMTIME* st) { *st = Clock().SystemTime(); }

}  // namespace platform
