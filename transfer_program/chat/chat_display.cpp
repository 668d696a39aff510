#include "transfer_program/chat/chat_display.h"

#include "platform/base/format.h"
#include "platform/fs/folder_walk.h"
#include "platform/sync/clock.h"
#include "transfer_program/shell/text_conversion.h"

const char16_t kRecentSeparator[] = u"--------------------以上是最近消息--------------------";
const char16_t kUnreadSeparator[] = u"-----------------以上是没有浏览的消息-----------------";

std::u16string FormatMessageTime(int64_t seconds) {
  SYSTEMTIME local{};
  if (!platform::UnixTimeToLocalTime(seconds, &local)) return u"--";
  return platform::Format(u"%04d/%02d/%02d %02d:%02d:%02d", int(local.wYear), int(local.wMonth), int(local.wDay),
                          int(local.wHour), int(local.wMinute), int(local.wSecond));
}

std::vector<std::u16string> SplitBodyLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t feed = text.find(u'\n', start);
    if (feed == std::u16string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    size_t end = feed;
    if (end > start && text[end - 1] == u'\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    start = feed + 1;
  }
  return lines;
}

int64_t SmtSeconds(std::string_view smt) {
  smt = smt.substr(0, 10);
  size_t i = 0;
  while (i < smt.size() && (smt[i] == ' ' || (smt[i] >= '\t' && smt[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < smt.size() && (smt[i] == '+' || smt[i] == '-')) negative = smt[i++] == '-';
  int64_t value = 0;
  for (; i < smt.size() && smt[i] >= '0' && smt[i] <= '9'; ++i) value = value * 10 + (smt[i] - '0');
  return negative ? -value : value;
}

std::u16string RecentMessageText(const std::u16string& content, int32_t senderId, int32_t friendId,
                                 int32_t type) {
  if (type != 2) return content;
  return platform::Format(senderId == friendId ? u"对方给您传了文件：[%s]" : u"给对方传了文件：[%s]", content);
}

namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

LinkAction DecideLinkAction(const HyperlinkInfo& target) {
  if (target.kind == LinkKind::Web) {
    const std::u16string_view url = target.path;
    if ((StartsWithNoCase(url, u"http://") && url.size() > 7) || (StartsWithNoCase(url, u"https://") && url.size() > 8))
      return LinkAction::OpenUrl;
    return LinkAction::Nothing;
  }
  if (target.kind == LinkKind::Folder) {
    const std::string path = WideToUtf8(target.path);
    platform::FolderEntry entry;
    if (!path.empty() && path[0] == '/' && platform::GetFollowedEntry(path, &entry) &&
        entry.kind == platform::EntryKind::Folder)
      return LinkAction::OpenFolder;
  }
  return LinkAction::Nothing;
}
