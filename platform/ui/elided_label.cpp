/*
 * A plain-text, single-line label that draws its own text elided in the middle to the available
 * width; a tooltip with the whole text appears only when something was left out.
 */
#include "platform/ui/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace platform::ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Any width will do: the text is elided to fit, never a reason to widen the label.
  setMinimumWidth(1);
  setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

QString ElidedLabel::ShownText() const {
  // Contents width less both margins and the indent, with negatives as zero; e.g. width 200,
  // margin 4, indent -1 gives 192.
  const int room = contentsRect().width() - 2 * std::max(margin(), 0) - std::max(indent(), 0);
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, std::max(room, 0));
}

void ElidedLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);  // the frame only
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(margin() + std::max(indent(), 0), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), ShownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (IsElided())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    // The event is consumed either way, so it never reaches QLabel's own tooltip handling.
    return true;
  }
  return QLabel::event(event);
}

}  // namespace platform::ui
