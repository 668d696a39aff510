/*
 * Implements the SYSTEMTIME calendar helpers by unpacking a time into plain ints in Fields and
 * carrying through small steppers, from seconds into minutes, minutes into hours, hours into days,
 * days across months and months into years, then writing the fields back. Month lengths come from
 * a common-year table plus the leap rule and the September 1752 exception. DaysFromCivil only
 * fixes the range accepted by the timestamp conversion.
 */
#include "main_program/doc/calendar.h"

#include <string>

#include "platform/base/format.h"
#include "platform/base/wstr.h"

namespace {

// Days before each month of a common year.
constexpr int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Every fourth year up to 1750, Gregorian after: 1700 is leap, 1800 is not, 2000 is.
bool IsLeapYear(int year) { return year % 4 == 0 && (year <= 1750 || year % 100 != 0 || year % 400 == 0); }

// Proleptic Gregorian day number of a date, 0 for 1970-01-01.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so the leap day falls last. Trace 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080; 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The span a system time can hold: 1601-01-01 up to the end of 30827.
constexpr int64_t kFirstSecond = DaysFromCivil(1601, 1, 1) * 86400;
constexpr int64_t kEndSecond = DaysFromCivil(30828, 1, 1) * 86400;

// Floor division, so that -1 hour carries -1 day.
int FloorDiv(int64_t value, int64_t divisor) {
  int64_t q = value / divisor;
  if (value % divisor != 0 && value < 0) --q;
  return static_cast<int>(q);
}

struct Fields {
  int year, month, day, hour, minute, second;
};

// Months are kept in [1, 13) with the carry going into the year: month 11 plus 3 is 14, carry 1,
// month 2.
void AddMonths(Fields& f, int amount) { f.year += NormalizeTimeField(13, 1, &f.month, amount); }

// After a year or month step: January 31 plus one month becomes February 28 or 29.
void ClampDay(Fields& f) {
  const int days = DaysInMonth(f.month, f.year);
  if (f.day > days) f.day = days;
}

// Steps a month at a time: January 30 plus 5 uses up January (amount 3, day 1, February), giving
// February 4; March 3 minus 5 gives February 28 and then February 26.
void AddDays(Fields& f, int64_t amount) {
  if (amount >= 0) {
    while (f.day + amount > DaysInMonth(f.month, f.year)) {
      amount = amount + f.day - DaysInMonth(f.month, f.year) - 1;
      f.day = 1;
      AddMonths(f, 1);
    }
  } else {
    while (f.day <= -amount) {
      amount += f.day;
      AddMonths(f, -1);
      f.day = DaysInMonth(f.month, f.year);
    }
  }
  f.day = static_cast<int>(f.day + amount);
}

// From hour 0, minus 1 gives value -1, carry -1, hour 23 on the previous day.
void AddHours(Fields& f, int64_t amount) {
  const int64_t value = f.hour + amount;
  const int carry = FloorDiv(value, 24);
  f.hour = static_cast<int>(value - int64_t(carry) * 24);
  if (carry) AddDays(f, carry);
}

void AddMinutes(Fields& f, int64_t amount) {
  const int64_t value = f.minute + amount;
  const int carry = FloorDiv(value, 60);
  f.minute = static_cast<int>(value - int64_t(carry) * 60);
  if (carry) AddHours(f, carry);
}

}  // namespace

int DaysInMonth(int month, int year) {
  if (month < 1 || month > 12) return 0;
  if (year == 1752 && month == 9) return 19;
  int days = kDaysBefore[month] - kDaysBefore[month - 1];
  if (month == 2 && IsLeapYear(year)) ++days;
  return days;
}

// Example (60, 0, field 50, amount 75): value 125, carry 2, field 5; field 10 with amount -15
// gives -5, carry -1, field 55. With span 0 or less the sum is stored as is.
int NormalizeTimeField(int upper, int lower, int* field, int amount) {
  const int64_t span = int64_t(upper) - lower;
  int64_t value = int64_t(*field) + amount;
  int carry = 0;
  if (span > 0 && (value >= upper || value < lower)) {
    // The same as taking the span away (or adding it) one step at a time.
    carry = FloorDiv(value - lower, span);
    value -= int64_t(carry) * span;
  }
  *field = static_cast<int>(value);
  return carry;
}

int CompareSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b) {
  // Dates are packed as year, month and day digits, so the sign follows date order because month
  // and day stay below 100.
  const int d = ((int(b->wYear) - a->wYear) * 100 + int(b->wMonth) - a->wMonth) * 100 + int(b->wDay) - a->wDay;
  if (d < 0) return -1;
  if (d > 0) return 1;
  // Within a day the packed difference is returned raw: a at 08:05:03 and b at 08:06:00 give 97.
  return ((int(b->wHour) - a->wHour) * 100 + int(b->wMinute) - a->wMinute) * 100 + int(b->wSecond) - a->wSecond;
}

int AddToSystemTime(const SYSTEMTIME* source, SYSTEMTIME* destination, int amount, DWORD unit) {
  if (source != destination) *destination = *source;
  // The WORD fields widen to int here, so negative and overflowing steps can be carried before
  // being narrowed back.
  Fields f{destination->wYear, destination->wMonth, destination->wDay,
           destination->wHour, destination->wMinute, destination->wSecond};
  switch (unit) {
    case TIME_UNIT_YEARS:
      f.year += amount;
      ClampDay(f);
      break;
    case TIME_UNIT_MONTHS:
      AddMonths(f, amount);
      ClampDay(f);
      break;
    case TIME_UNIT_WEEKS:
      AddDays(f, int64_t(amount) * 7);
      break;
    case TIME_UNIT_DAYS:
      AddDays(f, amount);
      break;
    case TIME_UNIT_HOURS:
      AddHours(f, amount);
      break;
    case TIME_UNIT_MINUTES:
      AddMinutes(f, amount);
      break;
    case TIME_UNIT_SECONDS: {
      // Seconds have no stepper of their own: normalized to [0, 60) with the carry handed to the
      // minutes.
      const int carry = NormalizeTimeField(60, 0, &f.second, amount);
      if (carry) AddMinutes(f, carry);
      break;
    }
    default:
      return 0;
  }
  destination->wYear = WORD(f.year);
  destination->wMonth = WORD(f.month);
  destination->wDay = WORD(f.day);
  destination->wHour = WORD(f.hour);
  destination->wMinute = WORD(f.minute);
  destination->wSecond = WORD(f.second);
  return 0;
}

BOOL FormatSystemTime(WCHAR** text, const SYSTEMTIME* time, BOOL withTime) {
  if (!text || !time) return FALSE;
  // Formatting can throw on allocation; any exception becomes FALSE, and *text is written only on
  // success.
  try {
    const std::u16string s =
        withTime ? platform::Format(u"%d-%02d-%02d %02d:%02d:%02d", int(time->wYear), int(time->wMonth),
                                    int(time->wDay), int(time->wHour), int(time->wMinute), int(time->wSecond))
                 : platform::Format(u"%d-%02d-%02d", int(time->wYear), int(time->wMonth), int(time->wDay));
    WCHAR* copy = platform::WStrDup(std::u16string_view(s));
    if (!copy) return FALSE;
    *text = copy;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

BOOL MillisecondsToLocalTime(SYSTEMTIME* time, INT64 milliseconds) {
  if (!time) return FALSE;
  // Whole minutes, then whole seconds of the rest, both toward zero: whole seconds.
  const int64_t seconds = milliseconds / 1000;
  // Rejects seconds outside the span before conversion, leaving *time untouched.
  if (seconds < kFirstSecond || seconds >= kEndSecond) return FALSE;
  SYSTEMTIME local{};
  if (!platform::UnixTimeToLocalTime(seconds, &local)) return FALSE;
  local.wMilliseconds = 0;
  *time = local;
  return TRUE;
}
