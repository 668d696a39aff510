// A one-line label for a path: a text wider than the label is shown with its middle left
// out ("/home/…/下载"), so both its start and its last folder stay in view, and the whole
// text comes up on hover. text() stays the whole text.
#pragma once

#include <QLabel>

namespace platform::ui {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // What the label shows at its present width.
  QString ShownText() const;
  bool IsElided() const { return ShownText() != text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace platform::ui
