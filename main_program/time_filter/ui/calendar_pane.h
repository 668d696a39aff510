// The time filter's widgets: the calendar pane (CCalendarBar, caption "关联手机同步任务日志",
// holding CCalendarDialog) and the ribbon's day pickers (CDateTimePickerDialog).
//
// For the frame: dock a CCalendarBar below the device pane, give it the document with
// SetDocument, run its ClearTimeFilter for the ribbon's clear command 32912, and open a
// picker with CDateTimePickerDialog::Open(frame, below the ribbon button, isStart,
// bar->Filter()). The frame implements ITimeFilterFrame (ribbon edits, caption bar).
#pragma once

#include <QWidget>

#include "main_program/time_filter/time_filter.h"
#include "platform/ui/range_calendar.h"

class QLabel;
class QLineEdit;
class QPushButton;

constexpr UINT IDM_CLEAR_TIME_FILTER = 32912;

class CCalendarDialog : public QWidget {
  Q_OBJECT

 public:
  CCalendarDialog(ITimeFilterFrame& frame, QWidget* parent);

  void SetDocument(CVantyxDoc* document) { m_filter.SetDocument(document); }
  TimeFilterController& Filter() { return m_filter; }
  platform::ui::RangeCalendar* Calendar() const { return m_calendar; }
  // Button 1109 and the ribbon's clear command.
  void ClearTimeFilter();
  // The smallest size that shows every control.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnRangeSelected(QDate first, QDate last);
  void Place(QWidget* control, const LayoutRect& rect);

  TimeFilterController m_filter;
  QLabel* m_title;
  platform::ui::RangeCalendar* m_calendar;
  QLabel* m_startLabel;
  QLineEdit* m_startField;
  QLabel* m_endLabel;
  QLineEdit* m_endField;
  QPushButton* m_clear;
  CalendarPaneLayout m_template;
};

class CCalendarBar : public QWidget {
  Q_OBJECT

 public:
  CCalendarBar(ITimeFilterFrame& frame, QWidget* parent = nullptr);

  static QString Caption() { return QStringLiteral("关联手机同步任务日志"); }
  void SetDocument(CVantyxDoc* document) { m_dialog->SetDocument(document); }
  void ClearTimeFilter() { m_dialog->ClearTimeFilter(); }
  TimeFilterController& Filter() { return m_dialog->Filter(); }
  CCalendarDialog* Dialog() const { return m_dialog; }
  QSize sizeHint() const override { return m_dialog->sizeHint(); }
  // The pane is never squeezed below what shows every control: other panes give way.
  QSize minimumSizeHint() const override { return m_dialog->sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  CCalendarDialog* m_dialog;
};

// A start or end day picker below a ribbon button: a refused day keeps it open; a taken
// day or a click elsewhere closes it, and it deletes itself.
class CDateTimePickerDialog {
 public:
  static platform::ui::PopupCalendar* Open(QWidget* owner, const QPoint& globalPos, bool isStart,
                                           TimeFilterController& filter);
};
