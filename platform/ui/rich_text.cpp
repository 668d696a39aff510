/*
 * Holds the conversation text code. FindWebAddresses scans the text once from left to right.
 * RichTextDisplay reports a left press on a link through anchorPressed before the browser sees it.
 * RichTextInput gives every key to an optional hook first, turns drops of local files into
 * filesDropped, pastes everything else as plain text, and checks the length after each change.
 */
#include "platform/ui/rich_text.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace platform::ui {

namespace {

bool EndsAddress(QChar c) {
  const char16_t u = c.unicode();
  return c.isSpace() || u < 0x20 || u == u'<' || u == u'>' || u == u'"' || (u >= 0x3000 && u <= 0x303F) ||
         (u >= 0xFF00 && u <= 0xFF65);
}

bool StartsAt(const QString& text, int at, const char* prefix) {
  // A prefix running past the end of the text yields a shorter slice, which never matches.
  return text.mid(at, int(qstrlen(prefix))).compare(QLatin1String(prefix), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<std::pair<int, int>> FindWebAddresses(const QString& text) {
  std::vector<std::pair<int, int>> found;
  int i = 0;
  while (i < text.size()) {
    int prefix = 0;
    if (StartsAt(text, i, "https://")) prefix = 8;
    else if (StartsAt(text, i, "http://")) prefix = 7;
    else if (StartsAt(text, i, "www.")) prefix = 4;
    // The prefix must start a word, so in "xwww.a" no address is found.
    const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
    if (prefix == 0 || !wordStart) {
      ++i;
      continue;
    }
    int end = i + prefix;
    while (end < text.size() && !EndsAddress(text[end])) ++end;
    while (end > i + prefix && QStringLiteral(".,;:!?)'").contains(text[end - 1])) --end;
    if (end > i + prefix) found.emplace_back(i, end - i);
    // The max keeps the loop moving forward even when nothing was taken.
    i = std::max(end, i + 1);
  }
  return found;
}

RichTextDisplay::RichTextDisplay(QWidget* parent) : QTextBrowser(parent) {
  // The browser never follows a link itself; anchorPressed is the only way a click reaches the
  // owner.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setUndoRedoEnabled(false);
}

void RichTextDisplay::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty()) {
      emit anchorPressed(href);
      event->accept();
      return;
    }
  }
  QTextBrowser::mousePressEvent(event);
}

RichTextInput::RichTextInput(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setAcceptDrops(true);
  connect(this, &QTextEdit::textChanged, this, &RichTextInput::CheckLength);
}

void RichTextInput::keyPressEvent(QKeyEvent* event) {
  if (m_keyHook && m_keyHook(event)) {
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

bool RichTextInput::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasUrls() || source->hasText();
}

// A drop whose URLs are all non-local falls through to the text branch below.
void RichTextInput::insertFromMimeData(const QMimeData* source) {
  if (source->hasUrls()) {
    QStringList files;
    for (const QUrl& url : source->urls())
      if (url.isLocalFile()) files.push_back(url.toLocalFile());
    if (!files.isEmpty()) {
      // Each drop replaces the previous list.
      m_droppedFiles = files;
      emit filesDropped();
      return;
    }
  }
  if (source->hasText()) insertPlainText(source->text());
}

void RichTextInput::CheckLength() {
  // Text past the limit raises the notice once; the window empties the box.
  const bool over = document()->characterCount() - 1 > kMaxCharacters;
  if (over && !m_atLimit) {
    m_atLimit = true;
    emit maxTextReached();
  }
  // Recomputing the flag re-arms the signal once the text falls back under the limit.
  m_atLimit = document()->characterCount() - 1 > kMaxCharacters;
}

}  // namespace platform::ui
