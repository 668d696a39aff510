// Status bar elements of the desktop programs: an icon that shows a still image or runs an
// animation of frames, and a text element whose width is sized for a given text (the
// extended element of 54 characters is one of these).
#pragma once

#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <string>
#include <vector>

namespace platform::ui {

class AnimatedStatusIcon : public QLabel {
  Q_OBJECT

 public:
  explicit AnimatedStatusIcon(QWidget* parent = nullptr);

  // Frames of the animation (e.g. cut from a strip with ImageStrip) and the still image.
  void SetImages(std::vector<QIcon> frames, QIcon still);
  // Runs the frames in a loop, `frameMs` each; without frames the still image stays.
  void StartAnimation(int frameMs);
  // Shows the still image.
  void StopAnimation();
  bool IsAnimating() const { return m_timer.isActive(); }
  int Frame() const { return m_frame; }

 private:
  void Show(const QIcon& icon);

  std::vector<QIcon> m_frames;
  QIcon m_still;
  QTimer m_timer;
  int m_frame = 0;
};

class SizedStatusText : public QLabel {
  Q_OBJECT

 public:
  explicit SizedStatusText(QWidget* parent = nullptr);

  // The element is as wide as `sizing` in its font (blanks count).
  void SetSizingText(const std::u16string& sizing);
  // Text and sizing text at once.
  void SetTextAndSize(const std::u16string& text);
  void SetText(const std::u16string& text);

 private:
  std::u16string m_sizing;
};

// The sizing text of the extended status element: `lead` followed by blanks up to
// `characters` in all.
std::u16string PaddedSizingText(const std::u16string& lead, size_t characters);

}  // namespace platform::ui
