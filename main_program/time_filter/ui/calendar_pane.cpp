/*
 * Builds the calendar pane and the popup day pickers on Qt widgets and links them to
 * TimeFilterController. The dialog measures its controls once, in the constructor, into a
 * template, and every resize lays them out again from that template through LayoutCalendarPane.
 * Range selections and the clear button go through the controller, which updates the document and
 * the frame; the dialog then copies the controller's texts into its read-only fields. CCalendarBar
 * only hosts the dialog at full size, and Open wires a self-deleting popup calendar to
 * OnPickerDay.
 */
#include "main_program/time_filter/ui/calendar_pane.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/sync/clock.h"
#include "platform/ui/child.h"
#include "platform/ui/text_fit.h"

using platform::ui::Child;

namespace {

enum : int {
  IDC_CLEAR = 1109,
  IDC_START_LABEL = 1110,
  IDC_START = 1111,
  IDC_END_LABEL = 1112,
  IDC_END = 1113,
  IDC_CALENDAR = 1114,
  IDC_TITLE = 1123,
};

// Qt numbers the days Monday 1 to Sunday 7; the modulo turns Sunday into SYSTEMTIME's 0 and keeps
// 1 to 6. The time fields stay zero because the controller widens the day anyway.
SYSTEMTIME ToSystemTime(QDate day) {
  SYSTEMTIME t{};
  t.wYear = WORD(day.year());
  t.wMonth = WORD(day.month());
  t.wDay = WORD(day.day());
  t.wDayOfWeek = WORD(day.dayOfWeek() % 7);
  return t;
}

}  // namespace

CCalendarDialog::CCalendarDialog(ITimeFilterFrame& frame, QWidget* parent)
    : QWidget(parent),
      m_filter(frame),
      m_title(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("搜索/过滤时间选择设置"))),
      m_calendar(Child<platform::ui::RangeCalendar>(static_cast<QWidget*>(this))),
      m_startLabel(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("起始:"))),
      m_startField(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_endLabel(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("结束:"))),
      m_endField(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_clear(Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("清除时间选择"))) {
  SetControlId(m_clear, IDC_CLEAR);
  SetControlId(m_startLabel, IDC_START_LABEL);
  SetControlId(m_startField, IDC_START);
  SetControlId(m_endLabel, IDC_END_LABEL);
  SetControlId(m_endField, IDC_END);
  SetControlId(m_calendar, IDC_CALENDAR);
  SetControlId(m_title, IDC_TITLE);
  m_calendar->SetMaxSelectionDays(356);
  for (QLineEdit* field : {m_startField, m_endField}) {
    // The fields are display only: they change through OnRangeSelected and ClearTimeFilter, not by
    // typing.
    field->setEnabled(false);
    field->setAlignment(Qt::AlignCenter);
  }
  setAutoFillBackground(true);
  setContextMenuPolicy(Qt::PreventContextMenu);  // right-button presses are swallowed

  // The template: the block of labels, fields and button as the dialog lays it out.
  // The template's widths are minimums: labels and fields grow with the font to show their
  // text (a field a whole date), and the button sits under the fields' right end.
  const QSize calendar = m_calendar->sizeHint();
  const int titleHeight = m_title->sizeHint().height();
  const int fieldHeight = m_startField->sizeHint().height();
  const int buttonWidth = m_clear->sizeHint().width();
  // Both labels share the wider of their two hints, with 36 as the minimum, so the two fields line
  // up in one column 4 pixels right of the labels.
  const int labelWidth = std::max({36, m_startLabel->sizeHint().width(), m_endLabel->sizeHint().width()});
  const int fieldX = labelWidth + 4;
  // A field is at least 110 wide and always wide enough for a ten-character date in the current
  // font.
  const int fieldWidth = std::max(110, platform::ui::LineEditWidthFor(*m_startField, QStringLiteral("0000-00-00")));
  m_template.title = {4, 4, m_title->sizeHint().width(), titleHeight};
  // The positions here are relative: LayoutCalendarPane sets the calendar's x and y and shifts the
  // block, so only the widths, the heights and the gaps between rows matter.
  m_template.calendar = {0, 0, calendar.width(), calendar.height()};
  m_template.startLabel = {0, 0, labelWidth, fieldHeight};
  m_template.startField = {fieldX, 0, fieldWidth, fieldHeight};
  // Rows are fieldHeight + 6 apart: the end row is one step down and the clear button two, with
  // its right edge on the fields' right edge.
  m_template.endLabel = {0, fieldHeight + 6, labelWidth, fieldHeight};
  m_template.endField = {fieldX, fieldHeight + 6, fieldWidth, fieldHeight};
  m_template.clear = {fieldX + fieldWidth - buttonWidth, 2 * (fieldHeight + 6), buttonWidth, m_clear->sizeHint().height()};

  connect(m_calendar, &platform::ui::RangeCalendar::rangeSelected, this, &CCalendarDialog::OnRangeSelected);
  connect(m_clear, &QPushButton::clicked, this, &CCalendarDialog::ClearTimeFilter);
}

QSize CCalendarDialog::sizeHint() const {
  // At the calendar's own width the calendar sits at x 0; the height is the clear button's bottom
  // plus an 8-pixel margin.
  const CalendarPaneLayout laid = LayoutCalendarPane(m_template.calendar.width, m_template);
  return {m_template.calendar.width, laid.clear.Bottom() + 8};
}

void CCalendarDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Every resize starts from m_template rather than from the controls' current geometry, so the
  // shifts never add up across resizes.
  const CalendarPaneLayout laid = LayoutCalendarPane(width(), m_template);
  Place(m_title, laid.title);
  Place(m_calendar, laid.calendar);
  Place(m_startLabel, laid.startLabel);
  Place(m_startField, laid.startField);
  Place(m_endLabel, laid.endLabel);
  Place(m_endField, laid.endField);
  Place(m_clear, laid.clear);
}

void CCalendarDialog::Place(QWidget* control, const LayoutRect& rect) {
  control->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void CCalendarDialog::OnRangeSelected(QDate first, QDate last) {
  // The fields change only when the controller reports success; a refused range leaves them as
  // they were.
  if (!m_filter.OnRangeSelected(ToSystemTime(first), ToSystemTime(last))) return;
  m_startField->setText(QString::fromStdU16String(m_filter.m_startText));
  m_endField->setText(QString::fromStdU16String(m_filter.m_endText));
}

void CCalendarDialog::ClearTimeFilter() {
  m_filter.ClearTimeFilter();
  // Once the filter is cleared, the calendar shows a one-day range on today and turns to today's
  // month.
  SYSTEMTIME today;
  platform::GetLocalTime(&today);
  const QDate day(today.wYear, today.wMonth, today.wDay);
  m_calendar->SetRange(day, day);
  m_calendar->setCurrentPage(day.year(), day.month());
  // The controller has already emptied its texts; the fields are emptied to match.
  m_startField->clear();
  m_endField->clear();
}

CCalendarBar::CCalendarBar(ITimeFilterFrame& frame, QWidget* parent)
    : QWidget(parent), m_dialog(Child<CCalendarDialog>(static_cast<QWidget*>(this), frame)) {
  setWindowTitle(Caption());
}

void CCalendarBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The dialog always covers the whole bar, and the bar's size hints come from the dialog.
  m_dialog->setGeometry(0, 0, width(), height());
}

platform::ui::PopupCalendar* CDateTimePickerDialog::Open(QWidget* owner, const QPoint& globalPos, bool isStart,
                                                         TimeFilterController& filter) {
  // The popup is parented to owner, and the lambda captures filter by reference, so the controller
  // must outlive any open popup.
  auto* popup = Child<platform::ui::PopupCalendar>(owner);  // deletes itself when closed
  QCalendarWidget* calendar = popup->Calendar();
  calendar->setObjectName(QStringLiteral("ctl_1122"));
  QObject::connect(popup, &platform::ui::PopupCalendar::dayChosen, popup, [popup, isStart, &filter](QDate day) {
    // Only a day the controller accepts closes the popup; otherwise the popup stays open for
    // another pick.
    if (filter.OnPickerDay(isStart, ToSystemTime(day))) popup->close();
  });
  popup->PopupAt(globalPos);
  return popup;
}
