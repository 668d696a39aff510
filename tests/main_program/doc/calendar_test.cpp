/*
 * Checks the calendar helpers against tables of expected values: month lengths, carrying an
 * overflowing time field, adding amounts of a unit to a SYSTEMTIME, comparing two times,
 * formatting one as text, and turning milliseconds since 1970 into local time. At builds a
 * SYSTEMTIME and Text renders it as one string, so each case compares strings and a failure prints
 * the date itself. The local-time tests set TZ through ZoneScope, which restores the earlier value
 * when the scope ends, so the expected wall-clock times hold whatever zone the machine uses.
 */
#include "main_program/doc/calendar.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace {

// The struct is zero-initialized first, so wDayOfWeek and wMilliseconds start at 0; values narrow
// to WORD without any range check, so a month of 13 or a day of 0 passes through as given.
SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  SYSTEMTIME t{};
  t.wYear = WORD(y);
  t.wMonth = WORD(mo);
  t.wDay = WORD(d);
  t.wHour = WORD(h);
  t.wMinute = WORD(mi);
  t.wSecond = WORD(s);
  return t;
}

std::string Text(const SYSTEMTIME& t) {
  char s[40];
  // The year is not zero-padded, so year 1 prints as "1-01-01 00:00:00", the form the failure
  // cases of the millisecond test compare against; 40 characters hold five-digit values in every
  // field.
  snprintf(s, sizeof s, "%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return s;
}

// Sets TZ for the life of the object.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // getenv returns null when TZ is unset; m_old then stays empty and the destructor unsets TZ
    // instead of setting it to an empty string.
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ; without it, local-time conversions could keep using the
    // zone read earlier.
    tzset();
  }
  ~ZoneScope() {
    if (m_old) setenv("TZ", m_old->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // The TZ value from before construction, or empty when TZ was not set.
  std::optional<std::string> m_old;
};

// The cases expect Julian leap years up to 1752 (February 1500 and 1700 have 29 days), Gregorian
// ones after it (1800 and 1900 have 28, 2000 has 29), September 1752 with 19 days, and 0 for
// months outside 1 to 12.
TEST(Calendar, DaysInMonth) {
  struct {
    int month, year, days;
  } cases[] = {
      {2, 1700, 29}, {2, 1800, 28}, {2, 2000, 29}, {2, 1900, 28}, {2, 2012, 29}, {2, 2013, 28},
      {9, 1752, 19}, {2, 1752, 29}, {9, 1753, 30}, {1, 2013, 31}, {4, 2013, 30}, {12, 2013, 31},
      {2, 1600, 29}, {2, 1500, 29}, {0, 2013, 0},  {13, 2013, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(Calendar, NormalizeTimeField) {
  struct {
    // Each case wraps field + amount into [lower, upper) and expects the number of whole wraps as
    // the carry. For months [1, 13), 6 + 30 = 36 is 35 past the lower bound, 2 wraps of 12 with 11
    // left, so the field becomes 12 and the carry 2; 6 - 30 = -24 is -25 past it, which floors to
    // -3 wraps with 11 left, again 12.
    int upper, lower, field, amount, value, carry;
  } cases[] = {
      {13, 1, 12, 1, 1, 1}, {13, 1, 1, -1, 12, -1}, {13, 1, 6, 30, 12, 2}, {13, 1, 6, -30, 12, -3},
      {60, 0, 59, 1, 0, 1}, {60, 0, 0, -61, 59, -2}, {60, 0, 10, 0, 10, 0},
  };
  for (const auto& c : cases) {
    int field = c.field;
    // The carry is the return value and the wrapped field is written back through the pointer, so
    // both are checked.
    EXPECT_EQ(NormalizeTimeField(c.upper, c.lower, &field, c.amount), c.carry) << c.field << "+" << c.amount;
    EXPECT_EQ(field, c.value) << c.field << "+" << c.amount;
  }
}

// Month and year additions clamp the day to the target month's length (January 31 plus a month
// gives February 28 or 29), while smaller units carry upward through days, months and years; a
// week counts as seven days, and the return is 0 in every case, including the unknown unit.
TEST(Calendar, AddToSystemTimeTable) {
  struct {
    SYSTEMTIME from;
    int amount;
    DWORD unit;
    const char* want;
  } cases[] = {
      {At(2013, 1, 31), 1, TIME_UNIT_MONTHS, "2013-02-28 00:00:00"},
      {At(2012, 1, 31), 1, TIME_UNIT_MONTHS, "2012-02-29 00:00:00"},
      {At(2012, 2, 29), 1, TIME_UNIT_YEARS, "2013-02-28 00:00:00"},
      {At(2013, 3, 1), -1, TIME_UNIT_DAYS, "2013-02-28 00:00:00"},
      {At(2012, 3, 1), -1, TIME_UNIT_DAYS, "2012-02-29 00:00:00"},
      {At(2013, 12, 31), 1, TIME_UNIT_DAYS, "2014-01-01 00:00:00"},
      {At(2014, 1, 1), -1, TIME_UNIT_DAYS, "2013-12-31 00:00:00"},
      {At(2013, 12, 31, 23, 59, 59), 1, TIME_UNIT_SECONDS, "2014-01-01 00:00:00"},
      {At(2014, 1, 1), -1, TIME_UNIT_SECONDS, "2013-12-31 23:59:59"},
      {At(2013, 6, 9, 23, 30), 45, TIME_UNIT_MINUTES, "2013-06-10 00:15:00"},
      {At(2013, 6, 9, 0, 10), -20, TIME_UNIT_MINUTES, "2013-06-08 23:50:00"},
      {At(2013, 6, 9, 1), -25, TIME_UNIT_HOURS, "2013-06-08 00:00:00"},
      {At(2013, 6, 9, 1), -26, TIME_UNIT_HOURS, "2013-06-07 23:00:00"},
      {At(2013, 11, 1), 14, TIME_UNIT_MONTHS, "2015-01-01 00:00:00"},
      {At(2013, 1, 15), -13, TIME_UNIT_MONTHS, "2011-12-15 00:00:00"},
      {At(2013, 2, 25), 2, TIME_UNIT_WEEKS, "2013-03-11 00:00:00"},
      {At(2013, 1, 1), 365, TIME_UNIT_DAYS, "2014-01-01 00:00:00"},
      {At(1970, 1, 1), -1, TIME_UNIT_DAYS, "1969-12-31 00:00:00"},
      {At(1752, 9, 19), 1, TIME_UNIT_DAYS, "1752-10-01 00:00:00"},  // the short September
      {At(2013, 5, 5, 5, 5, 5), 3, 0x80, "2013-05-05 05:05:05"},    // unknown unit: a copy
  };
  for (const auto& c : cases) {
    SYSTEMTIME to{};
    EXPECT_EQ(AddToSystemTime(&c.from, &to, c.amount, c.unit), 0);
    EXPECT_EQ(Text(to), c.want) << Text(c.from) << " + " << c.amount << " unit " << c.unit;
  }
  // In place, day of week and milliseconds untouched.
  SYSTEMTIME t = At(2013, 6, 9, 23, 30);
  t.wDayOfWeek = 6;
  t.wMilliseconds = 123;
  // Source and destination may be the same struct; only the date and time fields change, so
  // wDayOfWeek keeps the 6 set above although the date moves to another day.
  AddToSystemTime(&t, &t, 1, TIME_UNIT_DAYS);
  EXPECT_EQ(Text(t), "2013-06-10 23:30:00");
  EXPECT_EQ(t.wDayOfWeek, 6);
  EXPECT_EQ(t.wMilliseconds, 123);
}

// The sign tells which time is later, positive when the second argument is; the magnitude depends
// on which field differs (one second gives 1, one hour 10000, a later year 1). Milliseconds and
// day of week are ignored, so times equal to the second compare as 0.
TEST(Calendar, CompareToTheSecond) {
  const SYSTEMTIME a = At(2013, 6, 9, 10, 0, 0);
  EXPECT_EQ(CompareSystemTime(&a, &a), 0);
  SYSTEMTIME b = At(2013, 6, 9, 10, 0, 1);
  EXPECT_EQ(CompareSystemTime(&a, &b), 1);
  EXPECT_EQ(CompareSystemTime(&b, &a), -1);
  b = At(2013, 6, 9, 11, 0, 0);
  EXPECT_EQ(CompareSystemTime(&a, &b), 10000);
  EXPECT_EQ(CompareSystemTime(&b, &a), -10000);
  b = At(2014, 1, 1);
  EXPECT_EQ(CompareSystemTime(&a, &b), 1);
  EXPECT_EQ(CompareSystemTime(&b, &a), -1);
  b = a;
  b.wMilliseconds = 999;
  b.wDayOfWeek = 3;
  EXPECT_EQ(CompareSystemTime(&a, &b), 0);
}

TEST(Calendar, FormatSystemTime) {
  const SYSTEMTIME t = At(2013, 6, 9, 8, 5, 3);
  WCHAR* text = nullptr;
  // TRUE includes the time of day, FALSE gives the date alone; the function allocates the text and
  // the caller frees it with delete[]. A null output pointer or a null time makes it fail.
  ASSERT_TRUE(FormatSystemTime(&text, &t, TRUE));
  EXPECT_EQ(std::u16string(text), u"2013-06-09 08:05:03");
  delete[] text;
  ASSERT_TRUE(FormatSystemTime(&text, &t, FALSE));
  EXPECT_EQ(std::u16string(text), u"2013-06-09");
  delete[] text;
  EXPECT_FALSE(FormatSystemTime(nullptr, &t, TRUE));
  EXPECT_FALSE(FormatSystemTime(&text, nullptr, TRUE));
}

// CST-8 is a POSIX zone eight hours east of UTC without daylight saving, so 0 ms reads 08:00 local
// on a Thursday (day 4). Results must fall between 1601 and 30827; outside that the function
// returns FALSE and leaves the struct as it was, and milliseconds always come out as 0.
TEST(Calendar, MillisecondsToLocalTime) {
  ZoneScope zone("CST-8");
  struct {
    INT64 ms;
    bool ok;
    const char* want;
    int dayOfWeek;
  } cases[] = {
      {0, true, "1970-01-01 08:00:00", 4},
      {1370736303999, true, "2013-06-09 08:05:03", 0},  // 2013-06-09 00:05:03.999 UTC
      {-1, true, "1970-01-01 08:00:00", 4},             // toward zero, as minutes then seconds
      {-1000, true, "1970-01-01 07:59:59", 4},
      {-28800000, true, "1970-01-01 00:00:00", 4},
      {-28801000, true, "1969-12-31 23:59:59", 3},
      {-2208988800000, true, "1900-01-01 08:00:00", 1},  // before 1970, across a non-leap 1900
      {951782400000, true, "2000-02-29 08:00:00", 2},
      {-11644473600000, true, "1601-01-01 08:00:00", 1},
      {-11644473601000, false, "", 0},                     // before 1601
      {INT64_C(910692730085000), false, "", 0},            // after 30827
      {INT64_MAX, false, "", 0},
      {INT64_MIN, false, "", 0},
  };
  for (const auto& c : cases) {
    // Pre-filled with year 1, a date no successful case produces, so an untouched struct is
    // recognizable after a failed conversion.
    SYSTEMTIME t = At(1, 1, 1);
    EXPECT_EQ(MillisecondsToLocalTime(&t, c.ms), c.ok ? TRUE : FALSE) << c.ms;
    if (c.ok) {
      EXPECT_EQ(Text(t), c.want) << c.ms;
      EXPECT_EQ(t.wDayOfWeek, c.dayOfWeek) << c.ms;
      EXPECT_EQ(t.wMilliseconds, 0) << c.ms;
    } else {
      EXPECT_EQ(Text(t), "1-01-01 00:00:00") << c.ms;  // untouched
    }
  }
  EXPECT_FALSE(MillisecondsToLocalTime(nullptr, 0));
}

// The same zone gives one offset in January and another in July, so the conversion must apply the
// rules in force on the given date rather than one fixed offset.
TEST(Calendar, LocalTimeFollowsTheZoneRulesOfTheDate) {
  // Central Europe: +1 in winter, +2 in summer.
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  SYSTEMTIME t{};
  ASSERT_TRUE(MillisecondsToLocalTime(&t, 1357041600000));  // 2013-01-01 12:00 UTC
  EXPECT_EQ(Text(t), "2013-01-01 13:00:00");
  ASSERT_TRUE(MillisecondsToLocalTime(&t, 1372680000000));  // 2013-07-01 12:00 UTC
  EXPECT_EQ(Text(t), "2013-07-01 14:00:00");
}

}  // namespace
