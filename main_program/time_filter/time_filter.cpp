/*
 * Turns picked days into the document's time filter and mirrors that filter to the frame.
 * TimeFilterStartOf and TimeFilterEndOf widen a day to its first and last second.
 * TimeFilterController passes those bounds to the document first and tells the frame only after
 * the document returns 0. LayoutCalendarPane works out the calendar pane's rectangles from a
 * template and never touches a widget.
 */
#include "main_program/time_filter/time_filter.h"

#include <algorithm>
#include <memory>

#include "main_program/doc/calendar.h"
#include "main_program/doc/vantyx_doc.h"

SYSTEMTIME TimeFilterStartOf(const SYSTEMTIME& day) {
  SYSTEMTIME start = day;
  start.wHour = 0;
  start.wMinute = 0;
  start.wSecond = 0;
  start.wMilliseconds = 0;
  return start;
}

SYSTEMTIME TimeFilterEndOf(const SYSTEMTIME& day) {
  const SYSTEMTIME start = TimeFilterStartOf(day);
  SYSTEMTIME next;
  // The end is found by stepping to the next midnight and then back one second, so the day's
  // length comes from AddToSystemTime; the milliseconds stay 0.
  AddToSystemTime(&start, &next, 1, TIME_UNIT_DAYS);
  SYSTEMTIME end;
  AddToSystemTime(&next, &end, -1, TIME_UNIT_SECONDS);
  return end;
}

std::u16string TimeFilterDayText(const SYSTEMTIME& day) {
  WCHAR* text = nullptr;
  if (!FormatSystemTime(&text, &day, FALSE)) return {};
  // The buffer from FormatSystemTime is owned here and freed on return, after the return value has
  // been built from the text.
  const std::unique_ptr<WCHAR[]> owned(text);
  return text;
}

bool TimeFilterController::OnRangeSelected(const SYSTEMTIME& first, const SYSTEMTIME& last) {
  if (!m_document) return false;
  const SYSTEMTIME start = TimeFilterStartOf(first);
  const SYSTEMTIME end = TimeFilterEndOf(last);
  if (m_document->SetTimeFilter(&start, &end) != 0) return false;
  const std::u16string startText = TimeFilterDayText(start);
  const std::u16string endText = TimeFilterDayText(end);
  // When either day cannot be formatted, the document keeps the new filter, but the texts and the
  // frame keep what they showed before; the call still reports success.
  if (startText.empty() || endText.empty()) return true;
  m_startText = startText;
  m_endText = endText;
  m_frame.ShowTimeFilter(&start, &end);
  return true;
}

bool TimeFilterController::OnPickerDay(bool isStart, const SYSTEMTIME& day) {
  if (!m_document) return false;
  if (isStart) {
    const SYSTEMTIME start = TimeFilterStartOf(day);
    // A picker sets one bound and passes null for the other to both the document and the frame;
    // the stored start and end texts are not touched.
    if (m_document->SetTimeFilter(&start, nullptr) != 0) return false;
    m_frame.ShowTimeFilter(&start, nullptr);
  } else {
    const SYSTEMTIME end = TimeFilterEndOf(day);
    if (m_document->SetTimeFilter(nullptr, &end) != 0) return false;
    m_frame.ShowTimeFilter(nullptr, &end);
  }
  return true;
}

void TimeFilterController::ClearTimeFilter() {
  if (m_document) m_document->ClearTimeFilter();
  m_startText.clear();
  m_endText.clear();
  m_frame.ClearTimeFilterTexts();
}

CalendarPaneLayout LayoutCalendarPane(int dialogWidth, const CalendarPaneLayout& placed) {
  CalendarPaneLayout out = placed;
  // Example: with a dialog 300 wide, a calendar 250 wide and a title 20 high, the calendar goes to
  // x 25, y 34.
  out.calendar.y = placed.title.height + 14;
  out.calendar.x = placed.calendar.width < dialogWidth ? (dialogWidth - placed.calendar.width) / 2 : 0;

  const int blockWidth = placed.endField.Right() - placed.startLabel.x;
  const int blockLeft = blockWidth < dialogWidth ? (dialogWidth - blockWidth) / 2 : 0;
  // dx and dy shift the whole template block, so the gaps between its rows and columns stay as
  // placed; with the start label at 0 and the end field's right edge at 150 in a 300-wide dialog,
  // dx is 75.
  const int dx = blockLeft - placed.startLabel.x;
  // The top is the smallest y of all five controls, so the highest row lands 7 pixels under the
  // calendar's bottom whichever control the template puts first.
  const int blockTop = std::min({placed.startLabel.y, placed.startField.y, placed.endLabel.y, placed.endField.y,
                                  placed.clear.y});
  const int dy = out.calendar.Bottom() + 7 - blockTop;
  for (LayoutRect* r : {&out.startLabel, &out.startField, &out.endLabel, &out.endField, &out.clear}) {
    r->x += dx;
    r->y += dy;
  }
  out.title.x += dx;
  return out;
}
