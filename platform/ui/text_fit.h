// Control widths from the font's metrics: a width a layout gives is a minimum, grown so the
// control shows the text it must show whole, at the font and style it has.
#pragma once

#include <QString>

class QLabel;
class QLineEdit;

namespace platform::ui {

// The width at which the edit shows `text` whole, unscrolled, with its frame, margins and
// cursor.
int LineEditWidthFor(const QLineEdit& edit, const QString& text);

// Fixes the edit's width at `minimum`, or at what `text` needs when that is more.
void FitLineEdit(QLineEdit& edit, int minimum, const QString& text);

// The width at which the label shows `text` on one line whole, with its frame, margins and
// indent.
int LabelWidthFor(const QLabel& label, const QString& text);

}  // namespace platform::ui
