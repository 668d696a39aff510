/*
 * Shows one link, rebuilt as escaped HTML carrying the palette's current link colour. SetLink
 * stores the pair and renders; changeEvent renders again after a palette or enabled change.
 */
#include "platform/ui/link_label.h"

#include <QEvent>

namespace platform::ui {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
}

void LinkLabel::SetLink(const QString& href, const QString& text) {
  m_href = href;
  m_caption = text;
  Render();
}

QColor LinkLabel::LinkColour() const {
  // A disabled label takes the Disabled group's link colour.
  return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Link);
}

void LinkLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) Render();
}

void LinkLabel::Render() {
  // Before the first SetLink the label's own text is left alone.
  if (m_href.isEmpty() && m_caption.isEmpty()) return;
  setText(QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
              .arg(m_href.toHtmlEscaped(), LinkColour().name(), m_caption.toHtmlEscaped()));
}

}  // namespace platform::ui
