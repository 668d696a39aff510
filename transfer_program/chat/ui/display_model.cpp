/*
 * Writes chat content into a QTextDocument through text cursors: headers in blue, bodies in black,
 * and every paragraph in ParagraphFormat, so that wrapped lines hang under the first. The message
 * writers share WriteMessage, which lays out the header, the body lines and a closing break; body
 * text goes through WriteBodyText, which turns web addresses into links recorded in m_links under
 * a fresh id. Clicks come back through OnDisplayLink, which maps "link:<id>" to its target and
 * lets DecideLinkAction choose whether to open it. Changes post a queued scroll, which runs only
 * after the current inserting code has finished.
 */
#include "transfer_program/chat/ui/display_model.h"

#include <QGuiApplication>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include "platform/desktop/launch.h"
#include "platform/ui/rich_text.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

constexpr char kLinkScheme[] = "link:";

// Twips to the document's pixels (96 per inch).
qreal Twips(int twips) { return twips / 20.0 * 96.0 / 72.0; }

// Restores the cursor when the handler returns.
class WaitCursor {
 public:
  // The override cursor stacks, and the destructor pops it on every return path.
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

DisplayModel::DisplayModel(QTextDocument* document, QTextEdit* view, MessagingSession& session,
                           platform::desktop::ILaunch& launch, QObject* parent)
    : QObject(parent), m_document(document), m_view(view), m_session(session), m_launch(launch) {
  QTextCursor cursor(m_document);
  cursor.select(QTextCursor::Document);
  // The document's first block exists before any insert, so it gets the same format that
  // insertBlock gives to later blocks.
  cursor.mergeBlockFormat(ParagraphFormat());
}

void DisplayModel::SetConversation(int32_t friendId, std::u16string displayName) {
  m_friendId = friendId;
  m_displayName = std::move(displayName);
}

QTextCharFormat DisplayModel::HeaderFormat() {
  QTextCharFormat format;
  format.setForeground(QColor(0, 0, 255));
  return format;
}

QTextCharFormat DisplayModel::BodyFormat() {
  QTextCharFormat format;
  format.setForeground(QColor(0, 0, 0));
  return format;
}

QTextBlockFormat DisplayModel::ParagraphFormat() {
  // Start 4 twips in; wrapped lines 10 twips further; lines exactly 320 twips apart.
  QTextBlockFormat format;
  format.setLeftMargin(Twips(4 + 10));
  // Twips(14) ≈ 0.93 px margin and a -0.67 px indent put the first line at ≈ 0.27 px.
  format.setTextIndent(-Twips(10));
  // FixedHeight spaces lines ≈ 21.33 px apart whatever the font size.
  format.setLineHeight(Twips(320), QTextBlockFormat::FixedHeight);
  format.setBottomMargin(0);
  return format;
}

QTextCharFormat DisplayModel::LinkFormat(int id) const {
  QTextCharFormat format;
  format.setAnchor(true);
  // Id 7 gives the href "link:7".
  format.setAnchorHref(QString::fromLatin1(kLinkScheme) + QString::number(id));
  format.setForeground(QColor(0, 0, 255));
  format.setFontUnderline(true);
  return format;
}

int DisplayModel::AddLink(HyperlinkInfo target) {
  const int id = m_nextLinkId++;
  m_links[id] = std::move(target);
  return id;
}

void DisplayModel::WriteBodyText(QTextCursor& cursor, const QString& text) {
  int at = 0;
  // The pairs must come in order and must not overlap. Example: "go a.com ok" with the match (3,
  // 5) writes "go " plain, "a.com" as a link and " ok" plain, with at = 8.
  for (const auto& [start, length] : platform::ui::FindWebAddresses(text)) {
    cursor.insertText(text.mid(at, start - at), BodyFormat());
    const QString address = text.mid(start, length);
    const int id = AddLink({LinkKind::Web, address.toStdU16String()});
    cursor.insertText(address, LinkFormat(id));
    at = start + length;
  }
  // insertText does not read markup, so outside text stays literal.
  cursor.insertText(text.mid(at), BodyFormat());
}

void DisplayModel::WriteMessage(QTextCursor& cursor, int64_t seconds, const std::u16string& text,
                                const std::u16string& name) {
  // The header reads "name  time", then a new paragraph starts for the body.
  cursor.insertText(Q(name) + QStringLiteral("  ") + Q(FormatMessageTime(seconds)), HeaderFormat());
  cursor.insertBlock(ParagraphFormat(), HeaderFormat());
  const std::vector<std::u16string> lines = SplitBodyLines(text);
  // Each body line is its own paragraph with a two-space lead; no lines leaves only the header and
  // the closing break.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) cursor.insertBlock(ParagraphFormat(), BodyFormat());
    cursor.insertText(QStringLiteral("  "), BodyFormat());
    WriteBodyText(cursor, Q(lines[i]));
  }
  // The closing break leaves an empty body-format paragraph after the message.
  cursor.insertBlock(ParagraphFormat(), BodyFormat());
}

void DisplayModel::AppendMessage(int64_t seconds, const std::u16string& text, const std::u16string& name) {
  // Posted before the write, but queued, so it scrolls after the text is in.
  PostScroll(true);
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::End);
  WriteMessage(cursor, seconds, text, name);
}

void DisplayModel::InsertMessageAtTop(int64_t seconds, const std::u16string& text, int32_t senderId) {
  PostScroll(false);
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::Start);
  // A sender equal to the conversation's friend gets the friend's display name; anyone else gets
  // the own nickname.
  WriteMessage(cursor, seconds, text, senderId == m_friendId ? m_displayName : m_session.OwnNickname());
}

void DisplayModel::AppendMessageText(const std::string& smt, const std::string& content, int32_t senderId,
                                     int32_t type) {
  InsertMessageAtTop(SmtSeconds(smt), RecentMessageText(Utf8ToWide(content), senderId, m_friendId, type), senderId);
  // Queued calls run in order, so this bottom scroll overrides the top scroll posted by
  // InsertMessageAtTop.
  PostScroll(true);
}

void DisplayModel::AppendSeparatorLine(bool recent) {
  PostScroll(true);
  // A separator is written only once SetRecentShown or SetUnreadShown was called; the scroll is
  // posted either way.
  if (!(recent ? m_recentShown : m_unreadShown)) return;
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock(ParagraphFormat());
  cursor.insertText(QString::fromUtf16(recent ? kRecentSeparator : kUnreadSeparator), HeaderFormat());
  cursor.insertBlock(ParagraphFormat(), HeaderFormat());
}

void DisplayModel::ShowNetworkError(const std::u16string& text) {
  if (QThread::currentThread() != thread()) {
    // The text is captured by value, so the worker's string may go; the call runs again on this
    // object's thread.
    QMetaObject::invokeMethod(this, [this, text] { ShowNetworkError(text); }, Qt::QueuedConnection);
    return;
  }
  PostScroll(true);
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("  ") + Q(text), HeaderFormat());
  cursor.insertBlock(ParagraphFormat(), HeaderFormat());
}

void DisplayModel::AppendText(const std::u16string& text) {
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::End);
  // "a\nb" gives two paragraphs; a trailing '\n' leaves an empty last one. No closing break and no
  // scroll follow.
  const QStringList lines = Q(text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) cursor.insertBlock(ParagraphFormat(), BodyFormat());
    cursor.insertText(lines[i], BodyFormat());
  }
}

int DisplayModel::InsertHyperlink(const std::u16string& text, HyperlinkInfo target) {
  const int id = AddLink(std::move(target));
  QTextCursor cursor(m_document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(Q(text), LinkFormat(id));
  cursor.setCharFormat(BodyFormat());
  return id;
}

bool DisplayModel::OnDisplayLink(const QString& href) {
  // False leaves other hrefs to the view.
  if (!href.startsWith(QLatin1String(kLinkScheme))) return false;
  bool ok = false;
  // sizeof counts the terminator, so 5 characters are skipped: "link:12" yields 12.
  const int id = href.mid(int(sizeof(kLinkScheme) - 1)).toInt(&ok);
  const auto found = ok ? m_links.find(id) : m_links.end();
  // A malformed or unknown id is still consumed but opens nothing.
  if (found == m_links.end()) return true;
  WaitCursor wait;
  switch (DecideLinkAction(found->second)) {
    case LinkAction::OpenUrl:
      m_launch.OpenUrl(found->second.path);
      break;
    case LinkAction::OpenFolder:
      m_launch.OpenFolder(found->second.path);
      break;
    case LinkAction::Nothing:
      break;
  }
  return true;
}

void DisplayModel::PostScroll(bool bottom) {
  // Without a view there is nothing to scroll.
  if (!m_view) return;
  QScrollBar* bar = m_view->verticalScrollBar();
  QMetaObject::invokeMethod(
      bar, [bar, bottom] { bar->setValue(bottom ? bar->maximum() : bar->minimum()); }, Qt::QueuedConnection);
}
