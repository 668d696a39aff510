// The conversation display's document: messages appended at the end or inserted at the top,
// the separator lines, network error lines and links, in the colours and paragraph format
// of every conversation display. Text from outside (bodies, names) is inserted as plain
// text. Web addresses in bodies become links.
//
// Every link's href is "link:<id>", and the link map is keyed by that id: ids are never
// reused, so text inserted above a link, or a cleared display, never sends a click to
// another link's target.
#pragma once

#include <QObject>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "transfer_program/chat/chat_display.h"

class QTextDocument;
class QTextEdit;
class MessagingSession;
namespace platform::desktop {
class ILaunch;
}  // namespace platform::desktop

class DisplayModel : public QObject, public IChatDisplay {
  Q_OBJECT
 public:
  // The document belongs to the display; `view` (may be null) is scrolled after changes.
  DisplayModel(QTextDocument* document, QTextEdit* view, MessagingSession& session, platform::desktop::ILaunch& launch,
               QObject* parent = nullptr);

  void SetConversation(int32_t friendId, std::u16string displayName);

  void AppendMessage(int64_t seconds, const std::u16string& text, const std::u16string& name) override;
  void InsertMessageAtTop(int64_t seconds, const std::u16string& text, int32_t senderId);
  // A stored recent message (smt in milliseconds as text, content UTF-8), shown at the top.
  void AppendMessageText(const std::string& smt, const std::string& content, int32_t senderId, int32_t type);
  void AppendSeparatorLine(bool recent) override;
  // From any thread: a worker's line is handed to the display's thread.
  void ShowNetworkError(const std::u16string& text) override;
  void SetUnreadShown() override { m_unreadShown = true; }
  void SetRecentShown() { m_recentShown = true; }
  bool UnreadShown() const { return m_unreadShown; }

  // Plain text at the end in the body colour (the pieces callers place around a link).
  void AppendText(const std::u16string& text);
  // A link at the end of the display; the text inserted next is plain. Its id.
  int InsertHyperlink(const std::u16string& text, HyperlinkInfo target);
  // A left-button press on a link: opens its target when it may be opened. True when the
  // href is one of ours (the press is consumed).
  bool OnDisplayLink(const QString& href);

  static QTextCharFormat HeaderFormat();
  static QTextCharFormat BodyFormat();
  static QTextBlockFormat ParagraphFormat();

 private:
  // Header, body lines and the closing break at the cursor.
  void WriteMessage(QTextCursor& cursor, int64_t seconds, const std::u16string& text, const std::u16string& name);
  // Plain text with its web addresses as links.
  void WriteBodyText(QTextCursor& cursor, const QString& text);
  int AddLink(HyperlinkInfo target);
  QTextCharFormat LinkFormat(int id) const;
  void PostScroll(bool bottom);

  QTextDocument* m_document;
  QTextEdit* m_view;
  MessagingSession& m_session;
  platform::desktop::ILaunch& m_launch;
  int32_t m_friendId = -1;
  std::u16string m_displayName;
  bool m_recentShown = false;
  bool m_unreadShown = false;
  int m_nextLinkId = 1;
  std::unordered_map<int, HyperlinkInfo> m_links;
};
