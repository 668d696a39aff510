// The contrast of what a window shows, as the web's accessibility guidelines measure it: each
// text a visible widget draws, the colour it is drawn in and the colour behind it, taken from
// the widget's palette by the roles Qt's widgets and the Fusion style paint with.
#pragma once

#include <QColor>
#include <QString>
#include <string>
#include <vector>

class QWidget;

namespace testing_support {

double Luminance(const QColor& colour);
// From 1 (alike) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b);

struct ShownText {
  QString where;  // class and object name of the widget, and what part of it
  QString text;
  QColor ink;
  QColor paper;
  bool disabled = false;  // a disabled control's text, which needs 3:1 only
};

// Every text `root` and its visible descendants show.
std::vector<ShownText> ShownTexts(const QWidget& root);
// Those of ShownTexts below 4.5:1 (3:1 for a disabled control), each described; empty when
// every text reads.
std::vector<std::string> LowContrastTexts(const QWidget& root);

}  // namespace testing_support
