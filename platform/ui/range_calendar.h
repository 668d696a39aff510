// Month calendars of the time filter.
//
// RangeCalendar selects a range of days: a click picks one day, a shift-click or a drag
// extends the range from the day first clicked. The range is drawn through the calendar's
// date formats and is never longer than the maximum (the far end is pulled in); each
// finished selection is reported once with rangeSelected.
//
// Both show the programs' Chinese month and day names, Saturday and Sunday in the look's red
// (UseCalendarColours), which follows a look applied later.
//
// PopupCalendar is a day picker in a popup window: a click outside closes it, and a closed
// picker deletes itself later.
#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QFrame>

class QTableView;

namespace platform::ui {

// Colours that read on the calendar's header row and day cells, by `palette` (the calendar's
// own when it is left out): Saturday's and Sunday's names and dates in red, as far towards the
// look's text colour as they must go; the days of the months before and after (which the
// calendar draws in the disabled text colour) faint, but as readable as any text.
void UseCalendarColours(QCalendarWidget& calendar, const QPalette* palette = nullptr);

class RangeCalendar : public QCalendarWidget {
  Q_OBJECT

 public:
  explicit RangeCalendar(QWidget* parent = nullptr);

  void SetMaxSelectionDays(int days) { m_maxDays = days < 1 ? 1 : days; }
  int MaxSelectionDays() const { return m_maxDays; }

  // Selects a range (either order); false, and nothing changes, when it is longer than the
  // maximum or a date is invalid. Reports nothing.
  bool SetRange(QDate first, QDate last);
  QDate RangeStart() const { return m_first; }
  QDate RangeEnd() const { return m_last; }

  // The view of the day cells (for tests and the pane's sizing).
  QTableView* DayView() const { return m_view; }

 signals:
  void rangeSelected(QDate first, QDate last);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The day of the cell at a viewport position, as the month shown now lays it out.
  QDate DateAt(const QPoint& pos) const;
  void OnSelectionChanged();
  void Extend(QDate to);
  void Paint(QDate first, QDate last);

  QTableView* m_view = nullptr;
  int m_maxDays = 356;
  QDate m_anchor;
  QDate m_first;
  QDate m_last;
  bool m_pressed = false;
  bool m_forwarding = false;  // the view is handling a mouse event we passed on
};

class PopupCalendar : public QFrame {
  Q_OBJECT

 public:
  explicit PopupCalendar(QWidget* parent = nullptr);

  QCalendarWidget* Calendar() const { return m_calendar; }
  // Shows the popup with its top left at `globalPos`, sized to the calendar.
  void PopupAt(const QPoint& globalPos);

 signals:
  // A day was chosen; the owner closes the popup when it takes the day.
  void dayChosen(QDate day);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCalendarWidget* m_calendar;
};

}  // namespace platform::ui
