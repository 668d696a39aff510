/*
 * Builds the caption band from two labels in a horizontal layout: the image at its own width, the
 * bold plain text stretched over the rest. SetImage hides the image label for a null pixmap, so no
 * empty gap stays.
 */
#include "platform/ui/caption_bar.h"

#include <QHBoxLayout>
#include <QLabel>

#include "platform/ui/child.h"

namespace platform::ui {

CaptionBar::CaptionBar(QWidget* parent)
    : QFrame(parent), m_image(Child<QLabel>(static_cast<QWidget*>(this))), m_text(Child<QLabel>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("caption_bar"));
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(true);
  // With autoFillBackground on, the Mid palette role paints the band's background.
  setBackgroundRole(QPalette::Mid);
  auto* layout = Child<QHBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(6, 3, 6, 3);
  layout->addWidget(m_image);
  layout->addWidget(m_text, 1);
  m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // PlainText shows any markup in a caption literally.
  m_text->setTextFormat(Qt::PlainText);
  QFont font = m_text->font();
  font.setBold(true);
  m_text->setFont(font);
}

void CaptionBar::SetText(const QString& text) { m_text->setText(text); }
QString CaptionBar::Text() const { return m_text->text(); }

void CaptionBar::SetImage(const QPixmap& image) {
  m_image->setPixmap(image);
  m_image->setVisible(!image.isNull());
}

}  // namespace platform::ui
