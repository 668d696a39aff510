// The programs' style: Fusion, with the marks a dark look needs to read right. Fusion draws
// a check box and a radio button as a field of the base colour with an outline a shade
// darker than the pane: on a dark look an unchecked box is then a dark square that reads as
// ticked, and the chosen button's dot is faint. Here each gets an outline in the text's
// colour, and the chosen button a solid dot. A disabled icon is drawn faint in every look,
// since Fusion's grey version of a light icon stays as bright as an enabled one. Fusion
// draws a flat push button as bare text, like a label: here it keeps a thin frame and a
// face a shade apart from the pane, and the look's selection tints it under the mouse.
// Fusion marks the control the keyboard reached (a ribbon button, a tab, a check box) with a
// faint tint that a dark pane all but hides, and a push button only as it marks the default
// one: here a frame in the look's focus colour marks each.
#pragma once

#include <QProxyStyle>

namespace platform::ui {

// The mark of the control the keyboard reached: a frame of `colour` inside `rect`.
void DrawFocusFrame(QPainter& painter, const QRect& rect, const QColor& colour);

class LookStyle final : public QProxyStyle {
 public:
  // Fusion, owned by the style.
  LookStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override;
};

}  // namespace platform::ui
