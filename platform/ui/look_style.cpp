#include "platform/ui/look_style.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <algorithm>

#include "platform/ui/looks.h"

namespace platform::ui {

namespace {

// A disabled icon keeps this share of its opacity.
constexpr int kDisabledIconAlpha = 96;
// A flat push button's frame: the text colour at this opacity (half of it when disabled);
// under the mouse, the selection colour and a fill of it at the tint's opacity.
constexpr int kFlatFrameAlpha = 110;
constexpr int kHoverTintAlpha = 48;
constexpr int kFlatFaceAlpha = 24;
constexpr qreal kFlatFrameRadius = 2.0;

// The focus frame's width, inside the rectangle the widget gives for it; a tab's and a push
// button's frame lie this far inside them.
constexpr int kFocusFrameWidth = 2;
constexpr int kTabFocusInset = 2;
constexpr int kPushFocusInset = 3;

bool OnDarkField(const QStyleOption& option) { return option.palette.color(QPalette::Base).lightness() < 128; }

// Marks the focus where Fusion does, only after the keyboard moved it; false for a list's
// current cell, which keeps Fusion's own mark, the selection showing the row.
bool MarkFocus(const QStyleOption& option, QPainter& painter, const QWidget* widget) {
  if (qobject_cast<const QAbstractItemView*>(widget)) return false;
  if (!(option.state & QStyle::State_KeyboardFocusChange)) return true;
  // A tool button's frame runs along its edge: the rectangle Fusion gives, a few pixels in,
  // crosses the text of a large ribbon button.
  const QRect where = qobject_cast<const QToolButton*>(widget) ? widget->rect() : option.rect;
  DrawFocusFrame(painter, where, FocusColour(option.palette));
  return true;
}

}  // namespace

void DrawFocusFrame(QPainter& painter, const QRect& r, const QColor& colour) {
  const int w = std::min({kFocusFrameWidth, r.width() / 2, r.height() / 2});
  if (w <= 0) return;
  painter.fillRect(QRect(r.left(), r.top(), r.width(), w), colour);
  painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), colour);
  painter.fillRect(QRect(r.left(), r.top() + w, w, r.height() - 2 * w), colour);
  painter.fillRect(QRect(r.right() - w + 1, r.top() + w, w, r.height() - 2 * w), colour);
}

LookStyle::LookStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void LookStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if (element == PE_FrameFocusRect && option && painter && MarkFocus(*option, *painter, widget)) return;
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  // A check box in a list is drawn through PE_IndicatorCheckBox as well.
  const bool box = element == PE_IndicatorCheckBox;
  const bool radio = element == PE_IndicatorRadioButton;
  if (!option || !painter || (!box && !radio) || !OnDarkField(*option)) return;
  const bool enabled = option->state & State_Enabled;
  QColor mark = option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
  QColor outline = mark;
  outline.setAlpha(enabled ? 170 : 110);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, radio);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(outline, 1));
  const QRectF field = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
  if (box) {
    painter->drawRect(field);
  } else {
    painter->drawEllipse(field);
    if (option->state & State_On) {
      const qreal radius = std::max<qreal>(2.0, field.width() / 4.5);
      painter->setPen(Qt::NoPen);
      painter->setBrush(mark);
      painter->drawEllipse(field.center(), radius, radius);
    }
  }
  painter->restore();
}

void LookStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
  const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
  if (element == CE_PushButtonBevel && button && painter && (button->features & QStyleOptionButton::Flat) &&
      !(button->state & (State_Sunken | State_On))) {
    const bool enabled = button->state & State_Enabled;
    const bool hovered = enabled && (button->state & State_MouseOver);
    const QColor text = button->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    QColor frame = hovered ? button->palette.color(QPalette::Highlight) : text;
    if (!hovered) frame.setAlpha(enabled ? kFlatFrameAlpha : kFlatFrameAlpha / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF edge = QRectF(button->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // A face a shade towards the text, so that the button stands out from the pane (and
    // from a sunken text box, which has none); under the mouse, the selection's tint.
    QColor face = hovered ? button->palette.color(QPalette::Highlight) : text;
    face.setAlpha(hovered ? kHoverTintAlpha : kFlatFaceAlpha);
    painter->setBrush(face);
    painter->setPen(QPen(frame, 1));
    painter->drawRoundedRect(edge, kFlatFrameRadius, kFlatFrameRadius);
    painter->restore();
  }
  QProxyStyle::drawControl(element, option, painter, widget);
  // Fusion marks a focused tab within its own drawing, past this style, and a focused push
  // button as it marks the default one: the frame goes over them.
  const bool tab = element == CE_TabBarTabLabel, push = element == CE_PushButton;
  if ((tab || push) && option && painter && (option->state & State_HasFocus) &&
      (option->state & State_KeyboardFocusChange)) {
    const int inset = tab ? kTabFocusInset : kPushFocusInset;
    DrawFocusFrame(*painter, option->rect.adjusted(inset, inset, -inset, -inset), FocusColour(option->palette));
  }
}

QPixmap LookStyle::generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const {
  QPixmap generated = QProxyStyle::generatedIconPixmap(mode, pixmap, option);
  if (mode != QIcon::Disabled || generated.isNull()) return generated;
  QImage image = generated.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillRect(image.rect(), QColor(0, 0, 0, kDisabledIconAlpha));
  painter.end();
  QPixmap faint = QPixmap::fromImage(image);
  faint.setDevicePixelRatio(generated.devicePixelRatio());
  return faint;
}

}  // namespace platform::ui
