// The time filter of the lists without widgets: the calendar pane's range, the ribbon's
// start and end pickers and the clear command hand their days to the document and tell the
// frame what to show. A start is its day at 00:00:00; an end the last second of its day.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/sync/clock.h"

class CVantyxDoc;

// The day at 00:00:00.000 (the day of week is kept).
SYSTEMTIME TimeFilterStartOf(const SYSTEMTIME& day);
// The day plus one day, less one second: 23:59:59 of the same day.
SYSTEMTIME TimeFilterEndOf(const SYSTEMTIME& day);
// "2013-03-01"; empty when it cannot be made.
std::u16string TimeFilterDayText(const SYSTEMTIME& day);

// What the time filter asks of the frame (the ribbon's edits and the caption bar).
class ITimeFilterFrame {
 public:
  virtual void ShowTimeFilter(const SYSTEMTIME* start, const SYSTEMTIME* end) = 0;
  virtual void ClearTimeFilterTexts() = 0;

 protected:
  ~ITimeFilterFrame() = default;
};

class TimeFilterController {
 public:
  explicit TimeFilterController(ITimeFilterFrame& frame) : m_frame(frame) {}
  TimeFilterController(const TimeFilterController&) = delete;
  TimeFilterController& operator=(const TimeFilterController&) = delete;

  // Null while there is no document: nothing is set then.
  void SetDocument(CVantyxDoc* document) { m_document = document; }

  // A range of days chosen in the calendar pane. True when the document took it; the
  // start and end texts then hold both days.
  bool OnRangeSelected(const SYSTEMTIME& first, const SYSTEMTIME& last);
  // A day chosen in a picker. True when the document took it and the picker closes; a
  // refused day keeps the picker open and changes nothing.
  bool OnPickerDay(bool isStart, const SYSTEMTIME& day);
  // The clear button and the ribbon's clear command; the calendar's selection goes back
  // to today (done by the pane).
  void ClearTimeFilter();

  // The calendar pane's two fields.
  std::u16string m_startText;
  std::u16string m_endText;

 private:
  ITimeFilterFrame& m_frame;
  CVantyxDoc* m_document = nullptr;
};

// The calendar pane's layout, as a function of the dialog's width and the controls'
// template rectangles.
struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool operator==(const LayoutRect&) const = default;
};

struct CalendarPaneLayout {
  LayoutRect title;       // 1123
  LayoutRect calendar;    // 1114
  LayoutRect startLabel;  // 1110
  LayoutRect startField;  // 1111
  LayoutRect endLabel;    // 1112
  LayoutRect endField;    // 1113
  LayoutRect clear;       // 1109
  bool operator==(const CalendarPaneLayout&) const = default;
};

// The calendar keeps its size, 14 pixels below the title, centred when narrower than the
// dialog (else at the left edge). The labels, fields and clear button move as one block,
// centred by the span from the start label's left to the end field's right (else at the
// left edge), with the block's top row 7 pixels below the calendar, so no row of the
// block covers the calendar's last week whatever rows the template stacks; the title
// moves by the block's horizontal amount and keeps its height on the page. Sizes never
// change.
CalendarPaneLayout LayoutCalendarPane(int dialogWidth, const CalendarPaneLayout& placed);
