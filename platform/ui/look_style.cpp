#include "platform/ui/look_style.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace platform::ui {

namespace {

// A disabled icon keeps this share of its opacity.
constexpr int kDisabledIconAlpha = 96;

bool OnDarkField(const QStyleOption& option) { return option.palette.color(QPalette::Base).lightness() < 128; }

}  // namespace

LookStyle::LookStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void LookStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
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
