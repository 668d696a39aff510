/*
 * Implements the status bar icon and the sized text element. The icon's timer steps through the
 * frames in a loop and falls back to the still image when stopped. The text element's fixed width
 * comes from the font advance of a sizing text, not from the text it shows.
 */
#include "platform/ui/status_elements.h"

#include <QFontMetrics>

namespace platform::ui {

AnimatedStatusIcon::AnimatedStatusIcon(QWidget* parent) : QLabel(parent) {
  setFixedSize(16, 16);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    if (m_frames.empty()) return;
    // Wraps around: with 4 frames, frame 3 is followed by frame 0.
    m_frame = (m_frame + 1) % int(m_frames.size());
    Show(m_frames[size_t(m_frame)]);
  });
}

void AnimatedStatusIcon::SetImages(std::vector<QIcon> frames, QIcon still) {
  m_frames = std::move(frames);
  m_still = std::move(still);
  // While the animation runs, a new still image waits until StopAnimation shows it.
  if (!IsAnimating()) Show(m_still);
}

void AnimatedStatusIcon::StartAnimation(int frameMs) {
  if (m_frames.empty()) return;
  m_frame = 0;
  Show(m_frames.front());
  m_timer.start(frameMs);
}

void AnimatedStatusIcon::StopAnimation() {
  m_timer.stop();
  Show(m_still);
}

void AnimatedStatusIcon::Show(const QIcon& icon) { setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(16, 16)); }

SizedStatusText::SizedStatusText(QWidget* parent) : QLabel(parent) {}

void SizedStatusText::SetSizingText(const std::u16string& sizing) {
  m_sizing = sizing;
  const int width = QFontMetrics(font()).horizontalAdvance(QString::fromStdU16String(sizing));
  // Two label margins plus a fixed 4 pixels are added to the text advance.
  setFixedWidth(width + 2 * margin() + 4);
}

void SizedStatusText::SetTextAndSize(const std::u16string& text) {
  SetSizingText(text);
  SetText(text);
}

void SizedStatusText::SetText(const std::u16string& text) { setText(QString::fromStdU16String(text)); }

std::u16string PaddedSizingText(const std::u16string& lead, size_t characters) {
  std::u16string text = lead;
  // A lead longer than `characters` is kept whole, not cut.
  if (text.size() < characters) text.append(characters - text.size(), u' ');
  return text;
}

}  // namespace platform::ui
