// CaptionBar: a flat band above a main window's client area with an image and a
// left-aligned text.
#pragma once

#include <QFrame>
#include <QPixmap>

class QLabel;

namespace platform::ui {

class CaptionBar final : public QFrame {
  Q_OBJECT

 public:
  explicit CaptionBar(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const;
  void SetImage(const QPixmap& image);

 private:
  QLabel* m_image;
  QLabel* m_text;
};

}  // namespace platform::ui
