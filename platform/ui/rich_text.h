// Rich text for conversations: a read-only display whose links act on a left-button press
// (never through QTextBrowser's own navigation), an input box with a key hook, ordered
// local-file drops, plain-text pastes and a length limit, and the web-address detector
// that both use.
#pragma once

#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QTextEdit>
#include <functional>
#include <utility>
#include <vector>

namespace platform::ui {

// Web addresses in a text: (start, length) of every "http://", "https://" or "www." run up
// to the next blank, control character or CJK punctuation; trailing ".,;:!?)" left out.
std::vector<std::pair<int, int>> FindWebAddresses(const QString& text);

class RichTextDisplay : public QTextBrowser {
  Q_OBJECT
 public:
  explicit RichTextDisplay(QWidget* parent = nullptr);

 signals:
  // A left-button press on a link: its href.
  void anchorPressed(const QString& href);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class RichTextInput : public QTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaxCharacters = 32767;

  explicit RichTextInput(QWidget* parent = nullptr);

  // Sees every key press first; true consumes it.
  void SetKeyHook(std::function<bool(QKeyEvent*)> hook) { m_keyHook = std::move(hook); }
  // The local files of the last drop, in the order they came.
  const QStringList& DroppedFiles() const { return m_droppedFiles; }

 signals:
  // After a drop of local files, once all of them are in DroppedFiles().
  void filesDropped();
  // The text went past the limit; the window tells the user and empties the box.
  void maxTextReached();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  void CheckLength();

  std::function<bool(QKeyEvent*)> m_keyHook;
  QStringList m_droppedFiles;
  bool m_atLimit = false;
};

}  // namespace platform::ui
