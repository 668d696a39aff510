// A label that shows one link in the look's link colour. Rich text takes a link's colour from
// the application's palette once, when the text is parsed, so a link made before a dark look
// was applied would stay dark blue on the dark pane; this label writes the colour of its own
// palette into the text and writes it again whenever that palette changes.
#pragma once

#include <QLabel>

namespace platform::ui {

class LinkLabel : public QLabel {
 public:
  explicit LinkLabel(QWidget* parent = nullptr);

  // `href` and `text` are plain text; both are escaped here.
  void SetLink(const QString& href, const QString& text);
  // The colour the link is drawn in now.
  QColor LinkColour() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void Render();

  QString m_href;
  QString m_caption;
};

}  // namespace platform::ui
