#include "platform/ui/range_calendar.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "platform/ui/application.h"
#include "platform/ui/child.h"
#include "platform/ui/looks.h"

namespace platform::ui {

namespace {

// The day names are drawn small: their thin strokes, only partly covering their pixels, read
// up to a sixth weaker than the colour they are set in, so the weekend's red aims that much
// above the texts' bound.
constexpr double kSmallTextContrast = 5.5;

}  // namespace

void UseCalendarColours(QCalendarWidget& calendar, const QPalette* palette) {
  const QPalette& look = palette ? *palette : calendar.palette();
  const QColor red = ReadableColour(QColor(Qt::red), look, kSmallTextContrast);
  for (Qt::DayOfWeek day : {Qt::Saturday, Qt::Sunday}) {
    QTextCharFormat format = calendar.weekdayTextFormat(day);
    format.setForeground(red);
    calendar.setWeekdayTextFormat(day, format);
  }
  // Only that role is the calendar's own; the others still follow the look. Set only when it
  // changes, since setting it is a palette change too.
  const QColor faint = look.color(QPalette::Active, QPalette::PlaceholderText);
  if (calendar.isEnabled() && calendar.palette().color(QPalette::Disabled, QPalette::Text) != faint) {
    QPalette own;  // resolves no role yet
    own.setResolveMask(0);
    own.setColor(QPalette::Disabled, QPalette::Text, faint);
    calendar.setPalette(own);
  }
}

RangeCalendar::RangeCalendar(QWidget* parent) : QCalendarWidget(parent) {
  // Chinese month and day names whatever the process locale; weeks start on Monday, as
  // calendars in China print them (the locale's data says Sunday).
  setLocale(ProgramLocale());
  setFirstDayOfWeek(Qt::Monday);
  setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  m_view = findChild<QTableView*>();
  if (m_view) m_view->viewport()->installEventFilter(this);
  m_anchor = m_first = m_last = selectedDate();
  UseCalendarColours(*this);
  connect(this, &QCalendarWidget::selectionChanged, this, &RangeCalendar::OnSelectionChanged);
}

void RangeCalendar::changeEvent(QEvent* event) {
  QCalendarWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange) return;
  // A new look: the weekend and the range take its colours.
  UseCalendarColours(*this);
  if (m_first.isValid()) Paint(m_first, m_last);
}

bool RangeCalendar::SetRange(QDate first, QDate last) {
  if (!first.isValid() || !last.isValid()) return false;
  if (last < first) std::swap(first, last);
  if (first.daysTo(last) + 1 > m_maxDays) return false;
  m_anchor = first;
  const QSignalBlocker block(this);
  setSelectedDate(last);
  Paint(first, last);
  return true;
}

bool RangeCalendar::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  const bool mouse =
      type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
  if (!m_view || watched != m_view->viewport() || !mouse || m_forwarding)
    return QCalendarWidget::eventFilter(watched, event);

  auto* press = static_cast<QMouseEvent*>(event);
  const QDate day = DateAt(press->position().toPoint());  // before the view turns the page
  // The view moves its own selection first; the range follows it.
  m_forwarding = true;
  QCoreApplication::sendEvent(watched, event);
  m_forwarding = false;

  if (type == QEvent::MouseButtonPress && press->button() == Qt::LeftButton) {
    m_pressed = true;
    if (!day.isValid()) return true;
    if ((press->modifiers() & Qt::ShiftModifier) && m_anchor.isValid()) {
      Extend(day);
    } else {
      m_anchor = day;
      Paint(day, day);
    }
  } else if (type == QEvent::MouseMove && m_pressed && day.isValid()) {
    Extend(day);
  } else if (type == QEvent::MouseButtonRelease && press->button() == Qt::LeftButton && m_pressed) {
    m_pressed = false;
    if (day.isValid()) Extend(day);
    if (m_first.isValid()) emit rangeSelected(m_first, m_last);
  }
  return true;
}

QDate RangeCalendar::DateAt(const QPoint& pos) const {
  const QModelIndex index = m_view->indexAt(pos);
  if (!index.isValid()) return {};
  bool ok = false;
  const int day = index.data(Qt::DisplayRole).toInt(&ok);
  if (!ok || day < 1) return {};  // the day-name row
  // The first rows show the end of the month before, the last rows the start of the next.
  QDate month(yearShown(), monthShown(), 1);
  if (day > 20 && index.row() <= 2) month = month.addMonths(-1);
  else if (day < 15 && index.row() >= 4) month = month.addMonths(1);
  return QDate(month.year(), month.month(), day);
}

void RangeCalendar::OnSelectionChanged() {
  if (m_forwarding) return;  // the mouse handling paints the range
  const QDate day = selectedDate();
  m_anchor = day;
  Paint(day, day);
}

void RangeCalendar::Extend(QDate to) {
  if (!m_anchor.isValid()) m_anchor = to;
  const qint64 span = m_anchor.daysTo(to);
  if (span >= m_maxDays) to = m_anchor.addDays(m_maxDays - 1);
  if (-span >= m_maxDays) to = m_anchor.addDays(-(m_maxDays - 1));
  Paint(std::min(m_anchor, to), std::max(m_anchor, to));
}

void RangeCalendar::Paint(QDate first, QDate last) {
  setDateTextFormat(QDate(), QTextCharFormat());  // clears every day's format
  QTextCharFormat marked;
  marked.setBackground(palette().color(QPalette::Highlight));
  marked.setForeground(palette().color(QPalette::HighlightedText));
  for (QDate d = first; d.isValid() && d <= last; d = d.addDays(1)) setDateTextFormat(d, marked);
  m_first = first;
  m_last = last;
}

PopupCalendar::PopupCalendar(QWidget* parent)
    : QFrame(parent, Qt::Popup), m_calendar(Child<QCalendarWidget>(static_cast<QWidget*>(this))) {
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::Box);
  m_calendar->setLocale(ProgramLocale());
  m_calendar->setFirstDayOfWeek(Qt::Monday);
  m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  m_calendar->setGridVisible(false);
  UseCalendarColours(*m_calendar);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(m_calendar);
  connect(m_calendar, &QCalendarWidget::clicked, this, &PopupCalendar::dayChosen);
  connect(m_calendar, &QCalendarWidget::activated, this, &PopupCalendar::dayChosen);
}

void PopupCalendar::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // The frame hears of a new look before the calendar in it has taken it.
  if (event->type() == QEvent::PaletteChange) UseCalendarColours(*m_calendar, &palette());
}

void PopupCalendar::PopupAt(const QPoint& globalPos) {
  adjustSize();
  resize(m_calendar->minimumSizeHint().grownBy(QMargins(1, 1, 1, 1)).expandedTo(sizeHint()));
  move(globalPos);
  show();
}

}  // namespace platform::ui
