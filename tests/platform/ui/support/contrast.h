// The contrast of what a window shows, as the web's accessibility guidelines measure it: each
// text a visible widget draws, the colour it is drawn in and the colour behind it, taken from
// the widget's palette by the roles Qt's widgets and the Fusion style paint with.
#pragma once

#include <QColor>
#include <QString>
#include <string>
#include <vector>

class QImage;
class QRect;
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

// The contrast of what was drawn in `area` of `image`, from its pixels: the colour that fills
// most of the area (what lies behind) against the pixel that stands out most from it (the
// core of a stroke). A small font's thin strokes, drawn with partial coverage, read weaker
// than the colour they were set in.
double DrawnContrast(const QImage& image, const QRect& area);

// What a change of state drew in `area` (a focus indicator): the pixels of `after` that reach
// `ratio` against the same pixel of `before`, the same size as `after`.
int PixelsStandingOut(const QImage& before, const QImage& after, const QRect& area, double ratio);
// The highest contrast of a pixel of `after` against the same pixel of `before` in `area`.
double StrongestChange(const QImage& before, const QImage& after, const QRect& area);

}  // namespace testing_support
