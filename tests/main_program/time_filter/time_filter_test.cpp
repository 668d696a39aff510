/*
 * Tests, without any widgets, the day helpers that widen a date to its first and last second,
 * TimeFilterController, and LayoutCalendarPane. The controller turns a range or a picker day into
 * whole-day bounds, sets them on a CVantyxDoc and tells an ITimeFilterFrame, which is recorded
 * here as strings in call order. SetDocument must come before any selection, and without a
 * document nothing is set. The layout tests give LayoutCalendarPane a template of rectangles and
 * check where each one lands for a given width.
 */
#include "main_program/time_filter/time_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "main_program/doc/vantyx_doc.h"
#include "platform/base/convert.h"
#include "tests/main_program/status/doc_fixture.h"
#include "tests/support/temp_root.h"

namespace {

// Fields not passed stay zero, including milliseconds and the weekday.
SYSTEMTIME Day(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  SYSTEMTIME t{};
  t.wYear = WORD(year);
  t.wMonth = WORD(month);
  t.wDay = WORD(day);
  t.wHour = WORD(hour);
  t.wMinute = WORD(minute);
  t.wSecond = WORD(second);
  return t;
}

// The fixed-width format makes recorded calls easy to compare exactly. A null pointer prints as
// "-", which is how an unchanged bound shows up.
std::string Text(const SYSTEMTIME* t) {
  if (!t) return "-";
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t->wYear, t->wMonth, t->wDay, t->wHour, t->wMinute,
           t->wSecond);
  return buffer;
}

// Keeps every frame call in order, so a test can compare the whole sequence or assert that it is
// empty.
class RecordingFrame final : public ITimeFilterFrame {
 public:
  std::vector<std::string> calls;
  void ShowTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) override {
    calls.push_back("show " + Text(start) + " / " + Text(end));
  }
  void ClearTimeFilterTexts() override { calls.push_back("clear"); }
};

// The 29 February 2012 and 28 February 2013 cases show that the end depends only on the day
// itself, not on the month's length. The time of day of the input is dropped.
TEST(TimeFilterDaysTest, EndsFallOnTheLastSecondOfTheirOwnDay) {
  struct Case {
    SYSTEMTIME day;
    const char* end;
  } cases[] = {
      {Day(2013, 3, 3, 12, 30, 5), "2013-03-03 23:59:59"},
      {Day(2013, 12, 31), "2013-12-31 23:59:59"},
      {Day(2012, 2, 29), "2012-02-29 23:59:59"},
      {Day(2013, 2, 28), "2013-02-28 23:59:59"},
  };
  for (const Case& c : cases) {
    const SYSTEMTIME end = TimeFilterEndOf(c.day);
    EXPECT_EQ(Text(&end), c.end);
  }
  const SYSTEMTIME start = TimeFilterStartOf(Day(2013, 3, 1, 17, 2, 3));
  EXPECT_EQ(Text(&start), "2013-03-01 00:00:00");
  // The start is cleared down to the millisecond as well.
  EXPECT_EQ(start.wMilliseconds, 0);
}

class TimeFilterControllerTest : public testing::Test {
 protected:
  // Each test gets a new document on its own temporary root. Storage is never bound here, because
  // only the filter is used.
  void SetUp() override {
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, u"filter@example.com", m_root / "helper/");
    m_controller.SetDocument(m_doc.get());
  }

  testing_support::TempRoot m_root;
  status_test::ForwardingSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  RecordingFrame m_frame;
  // Declared after m_frame, so the frame exists when the controller is constructed with it.
  TimeFilterController m_controller{m_frame};
};

TEST_F(TimeFilterControllerTest, ARangeOfDaysFiltersWholeDaysAndShowsBothDates) {
  // The 9 o'clock hours are dropped: the start widens to 00:00:00 and the end to 23:59:59. Both
  // ISO dates are kept as the field texts.
  ASSERT_TRUE(m_controller.OnRangeSelected(Day(2013, 3, 1, 9), Day(2013, 3, 3, 9)));
  EXPECT_EQ(m_controller.m_startText, u"2013-03-01");
  EXPECT_EQ(m_controller.m_endText, u"2013-03-03");
  EXPECT_EQ(m_frame.calls, (std::vector<std::string>{"show 2013-03-01 00:00:00 / 2013-03-03 23:59:59"}));
  EXPECT_TRUE(m_doc->IsFilterActive());
  // The last second of the end day is inside. The next midnight and the last second before the
  // start day are outside.
  SYSTEMTIME inside = Day(2013, 3, 3, 23, 59, 59);
  SYSTEMTIME after = Day(2013, 3, 4);
  SYSTEMTIME before = Day(2013, 2, 28, 23, 59, 59);
  EXPECT_EQ(m_doc->IsOutsideTimeFilter(&inside), 0);
  EXPECT_NE(m_doc->IsOutsideTimeFilter(&after), 0);
  EXPECT_NE(m_doc->IsOutsideTimeFilter(&before), 0);
}

// OnPickerDay(false, …) sets the end and OnPickerDay(true, …) sets the start. A refused day
// returns false and makes no frame call.
TEST_F(TimeFilterControllerTest, ARefusedPickerDayKeepsThePickerOpenAndChangesNothing) {
  ASSERT_TRUE(m_controller.OnPickerDay(false, Day(2013, 3, 3)));
  m_frame.calls.clear();
  EXPECT_FALSE(m_controller.OnPickerDay(true, Day(2013, 3, 4)));  // after the set end
  EXPECT_TRUE(m_frame.calls.empty());
  SYSTEMTIME probe = Day(2013, 1, 1);
  // No start was set, so a date long before the range is not filtered out.
  EXPECT_EQ(m_doc->IsOutsideTimeFilter(&probe), 0);  // still no start

  ASSERT_TRUE(m_controller.OnPickerDay(true, Day(2013, 3, 1, 8)));
  // Only the bound that changed is passed, so the end that was set earlier shows as "-".
  EXPECT_EQ(m_frame.calls, (std::vector<std::string>{"show 2013-03-01 00:00:00 / -"}));
  EXPECT_FALSE(m_controller.OnPickerDay(false, Day(2013, 2, 28)));  // before the set start
}

TEST_F(TimeFilterControllerTest, ClearingEmptiesTheFieldsAndTheFilter) {
  ASSERT_TRUE(m_controller.OnRangeSelected(Day(2013, 3, 1), Day(2013, 3, 3)));
  // Clearing empties both texts, sends one clear to the frame and ends the document's filter.
  m_controller.ClearTimeFilter();
  EXPECT_TRUE(m_controller.m_startText.empty());
  EXPECT_TRUE(m_controller.m_endText.empty());
  EXPECT_EQ(m_frame.calls.back(), "clear");
  EXPECT_FALSE(m_doc->IsFilterActive());
}

// With a null document both entry points return false before touching the frame.
TEST_F(TimeFilterControllerTest, WithoutADocumentNothingIsSet) {
  m_controller.SetDocument(nullptr);
  EXPECT_FALSE(m_controller.OnRangeSelected(Day(2013, 3, 1), Day(2013, 3, 3)));
  EXPECT_FALSE(m_controller.OnPickerDay(true, Day(2013, 3, 1)));
  EXPECT_TRUE(m_frame.calls.empty());
}

// Here 115 is 55 + 80 - 20, the span from the start label's left edge to the start field's right
// edge. The block is centred on that span, and dx is how far it moves from x = 20. At width 300,
// dx = 92 - 20 = 72; at 200, dx = 42 - 20 = 22; at 100, the span does not fit, so it sits at 0 and
// dx = -20.
TEST(CalendarPaneLayoutTest, CalendarAndBlockAreCentredBelowTheTitle) {
  CalendarPaneLayout placed;
  placed.title = {10, 5, 180, 20};
  placed.calendar = {0, 0, 200, 160};
  placed.startLabel = {20, 200, 30, 14};
  placed.startField = {55, 198, 80, 18};
  placed.endLabel = {20, 222, 30, 14};
  placed.endField = {55, 220, 80, 18};
  placed.clear = {140, 220, 60, 22};

  struct Case {
    int width;
    int calendarX;
    int dx;
  } cases[] = {
      {300, 50, (300 - 115) / 2 - 20},  // wider: both centred
      {200, 0, (200 - 115) / 2 - 20},   // as wide as the calendar: it goes left
      {100, 0, 0 - 20},                 // narrower than the block: the block goes left too
  };
  // The calendar is centred only when it fits. At width 300 it starts at (300 - 200) / 2 = 50.
  // When the width is 200 or less it stays at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const CalendarPaneLayout out = LayoutCalendarPane(c.width, placed);
    EXPECT_EQ(out.calendar, (LayoutRect{c.calendarX, 34, 200, 160}));
    // The 160-high calendar starts at 34, and 34 + 160 + 7 = 201 is the block's new top. So dy =
    // 201 - 198 = 3, and every block control moves down by 3.
    const int dy = 34 + 160 + 7 - 198;  // the start field is the block's top
    EXPECT_EQ(out.startField, (LayoutRect{55 + c.dx, 198 + dy, 80, 18}));
    EXPECT_EQ(out.endField, (LayoutRect{55 + c.dx, 220 + dy, 80, 18}));
    EXPECT_EQ(out.startLabel, (LayoutRect{20 + c.dx, 200 + dy, 30, 14}));
    EXPECT_EQ(out.clear, (LayoutRect{140 + c.dx, 220 + dy, 60, 22}));
    // The title moves sideways with the block but keeps its y of 5.
    EXPECT_EQ(out.title, (LayoutRect{10 + c.dx, 5, 180, 20}));
  }
}

// A month that starts on Saturday with 31 days fills six week rows, the most a month
// calendar shows. With the pane's template (start row, end row, clear button stacked) no
// control covers the calendar or another control, at any width.
TEST(CalendarPaneLayoutTest, ASixWeekMonthLeavesEveryRowFree) {
  // The week count is (5 + 31 + 6) / 7 = 42 / 7 = 6, which rounds (5 + 31) / 7 up to six rows.
  const int firstWeekday = 5;  // Saturday, weeks from Monday (1 August 2026)
  const int days = 31;
  const int weeks = (firstWeekday + days + 6) / 7;
  ASSERT_EQ(weeks, 6);
  const int rowHeight = 24;
  CalendarPaneLayout placed;
  placed.title = {4, 4, 150, 17};
  // The height is 30 + 7 × 24 = 198: the navigation bar plus one row of day names and six week
  // rows.
  placed.calendar = {0, 0, 236, 30 + (1 + weeks) * rowHeight};  // navigation bar, day names, weeks
  placed.startLabel = {0, 0, 36, 24};
  placed.startField = {40, 0, 110, 24};
  placed.endLabel = {0, 30, 36, 24};
  placed.endField = {40, 30, 110, 24};
  // The x of 54 puts the clear button's right edge at 150, under the end field's right edge.
  placed.clear = {40 + 110 - 96, 60, 96, 28};

  // The comparisons are strict, so rectangles that only share an edge do not count as overlapping.
  auto overlaps = [](const LayoutRect& a, const LayoutRect& b) {
    return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
  };
  // The widths range from narrower than the start row (120 < 150), through exactly the calendar's
  // width, to wider.
  for (int width : {120, 150, 236, 260, 400}) {
    SCOPED_TRACE(width);
    const CalendarPaneLayout out = LayoutCalendarPane(width, placed);
    const LayoutRect all[] = {out.title,    out.calendar, out.startLabel, out.startField,
                              out.endLabel, out.endField, out.clear};
    for (size_t i = 0; i < std::size(all); ++i)
      for (size_t j = i + 1; j < std::size(all); ++j) EXPECT_FALSE(overlaps(all[i], all[j])) << i << " and " << j;
    // The last week's row ends where the calendar does; the block starts 7 pixels lower.
    EXPECT_EQ(std::min(out.startLabel.y, out.startField.y), out.calendar.Bottom() + 7);
    EXPECT_EQ(out.calendar.height, placed.calendar.height);
  }
}

}  // namespace
