#include "platform/ui/text_fit.h"

#include <QFontMetrics>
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

}  // namespace platform::ui
