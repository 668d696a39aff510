#include "platform/ui/text_fit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>

namespace platform::ui {

namespace {

// QLineEdit keeps this much space between its contents rectangle and the text on each side.
constexpr int kLineEditTextMargin = 2;
// The cursor's column past the last character, and one pixel for rounding the text's width.
constexpr int kCursorAndRounding = 2;
constexpr int kProbeWidth = 1000;
// Wider than any one line a label shows.
constexpr int kLineProbe = 32767;

}  // namespace

int LineEditWidthFor(const QLineEdit& edit, const QString& text) {
  QStyleOptionFrame option;
  option.initFrom(&edit);
  option.rect = QRect(0, 0, kProbeWidth, edit.sizeHint().height());
  option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  // What the style's frame takes from the width, whatever the width is.
  const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
  const int frame = kProbeWidth - contents.width();
  const QMargins margins = edit.textMargins();
  return frame + margins.left() + margins.right() + 2 * kLineEditTextMargin +
         QFontMetrics(edit.font()).horizontalAdvance(text) + kCursorAndRounding;
}

void FitLineEdit(QLineEdit& edit, int minimum, const QString& text) {
  edit.setFixedWidth(std::max(minimum, LineEditWidthFor(edit, text)));
}

int LabelWidthFor(const QLabel& label, const QString& text) {
  const QFontMetrics metrics(label.font());
  // A framed label without an indent of its own keeps one "x" from a left or right edge.
  int indent = label.indent();
  if (indent < 0 && label.frameWidth() > 0) indent = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * label.margin();
  const Qt::Alignment alignment = QStyle::visualAlignment(label.layoutDirection(), label.alignment());
  const int indented = indent > 0 && (alignment & (Qt::AlignLeft | Qt::AlignRight)) ? indent : 0;
  // The contents margins hold the frame.
  const QMargins margins = label.contentsMargins();
  return margins.left() + margins.right() + 2 * label.margin() + indented +
         metrics.boundingRect(QRect(0, 0, kLineProbe, kLineProbe), Qt::TextSingleLine, text).width();
}

}  // namespace platform::ui
