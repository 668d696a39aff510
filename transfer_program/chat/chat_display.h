// What a chat window's conversation display shows, without the widgets: the time of a
// message header, the body lines, the stored-message texts, and where a clicked link may
// go. IChatDisplay is the display as the chat session writes to it.
//
// A message is a header line (name, two blanks, local time) in the header colour, then each
// body line indented by two blanks in the body colour, then a line break. Links carry an id
// in their href; the window keeps each id's target, so inserting text above a link or
// clearing the display never sends a click to another link's target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "%04d/%02d/%02d %02d:%02d:%02d" of the seconds in the process time zone; "--" when they
// cannot be made a local time.
std::u16string FormatMessageTime(int64_t seconds);

// The body lines of a text: split at every line feed (a carriage return just before it
// belongs to the break); an empty last line is dropped, so "" gives no line and "a\n" one.
std::vector<std::u16string> SplitBodyLines(std::u16string_view text);

// The time of a stored or received message: the decimal value of the first ten characters
// of its smt (milliseconds as text), as atol reads it.
int64_t SmtSeconds(std::string_view smt);

// The text of a stored recent message: file messages (type 2) name the file, told from the
// friend's or from the user's side.
std::u16string RecentMessageText(const std::u16string& content, int32_t senderId, int32_t friendId,
                                 int32_t type);

// The separator lines after the recent and after the unread messages.
extern const char16_t kRecentSeparator[];
extern const char16_t kUnreadSeparator[];

// The target of a link: kind 0 opens the link's text as a web address, kind 1 opens a folder.
enum class LinkKind : uint16_t { Web = 0, Folder = 1 };
struct HyperlinkInfo {
  LinkKind kind = LinkKind::Web;
  std::u16string path;  // Folder: the folder; Web: the address
};

// What a left click on a link does.
enum class LinkAction { Nothing, OpenUrl, OpenFolder };
// Web links open only http and https addresses; folder links only an absolute path that is
// an existing directory (checked here, through the file system).
LinkAction DecideLinkAction(const HyperlinkInfo& target);

// The conversation display as the chat session uses it. AppendMessage and the separator are
// called on the window's thread; ShowNetworkError may come from a worker thread, and the
// display hands the line to its own thread.
class IChatDisplay {
 public:
  virtual ~IChatDisplay() = default;
  virtual void AppendMessage(int64_t seconds, const std::u16string& text, const std::u16string& name) = 0;
  // Two blanks and the text in the header colour, on a line at the end.
  virtual void ShowNetworkError(const std::u16string& text) = 0;
  virtual void AppendSeparatorLine(bool recent) = 0;
  // An unread row was read: the unread separator will be shown.
  virtual void SetUnreadShown() = 0;
};
