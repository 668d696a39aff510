// Calendar arithmetic on SYSTEMTIME values: month lengths with the Julian calendar before
// 1751 and the British change of September 1752, additions with carries, comparison to
// the second, text form, and record timestamps (milliseconds since 1970 UTC) in local time.
#pragma once

#include "platform/base/types.h"
#include "platform/sync/clock.h"

// Units of AddToSystemTime, one bit each.
enum : DWORD {
  TIME_UNIT_YEARS = 1,
  TIME_UNIT_MONTHS = 2,
  TIME_UNIT_WEEKS = 4,
  TIME_UNIT_DAYS = 8,
  TIME_UNIT_HOURS = 16,
  TIME_UNIT_MINUTES = 32,
  TIME_UNIT_SECONDS = 64,
};

// Days of month 1-12 in a year; 19 for September 1752; 0 for a month outside 1-12.
int DaysInMonth(int month, int year);
// *field + amount brought into [lower, upper); the number of times (upper - lower) was
// taken away (negative when added) is the carry.
int NormalizeTimeField(int upper, int lower, int* field, int amount);
// Positive when b is later than a, negative when earlier, 0 when equal to the second.
// Different days give -1 or 1; within a day the difference as hhmmss digits.
int CompareSystemTime(const SYSTEMTIME* a, const SYSTEMTIME* b);
// Copies source to destination and adds `amount` units of `unit` there, carrying into the
// larger fields; the day of week and the milliseconds stay. An unknown unit only copies.
// The day is clamped to the month after a year or month step. 0.
int AddToSystemTime(const SYSTEMTIME* source, SYSTEMTIME* destination, int amount, DWORD unit);
// "2013-06-09 08:05:03" with the time, "2013-06-09" without, as a new array. FALSE for a
// null argument or no memory.
BOOL FormatSystemTime(WCHAR** text, const SYSTEMTIME* time, BOOL withTime);
// The record timestamp in local time by the zone's rules for that date; the milliseconds
// are dropped toward zero. FALSE, and *time untouched, for a moment outside the years
// 1601 to 30827 (UTC) or a null argument.
BOOL MillisecondsToLocalTime(SYSTEMTIME* time, INT64 milliseconds);
