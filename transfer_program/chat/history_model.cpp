/*
 * Drives the history pane. Open and SwitchMode pick local or roaming mode and show the first page,
 * and the page buttons queue actions that a throttle may delay through the host's timer. Local
 * pages are read from the friend's message table and shown at once; roaming pages are only
 * requested through the host and shown when ShowRoamingPage is called. Every database access opens
 * its own DbUnit, and m_openCount lets a delayed action notice that the pane was closed or
 * reopened in the meantime.
 */
#include "transfer_program/chat/history_model.h"

#include <sqlite3.h>

#include <utility>

#include "common/text/base64.h"
#include "platform/base/format.h"
#include "platform/sync/clock.h"
#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/history_statements.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

constexpr char16_t kLocalCaption[] = u"本地消息记录";
constexpr char16_t kRoamingCaption[] = u"漫游消息记录";
constexpr char16_t kToRoaming[] = u"漫游消息";
constexpr char16_t kToLocal[] = u"本地消息";
constexpr char16_t kReceivedFileLine[] = u"对方给您传了文件: %s";
constexpr char16_t kSentFileLine[] = u"给对方传来文件: %s";

std::u16string TimeText(int64_t seconds) {
  SYSTEMTIME local{};
  if (!platform::UnixTimeToLocalTime(seconds, &local)) return u"--";
  return platform::Format(u"%04d/%02d/%02d %02d:%02d:%02d", int(local.wYear), int(local.wMonth), int(local.wDay),
                          int(local.wHour), int(local.wMinute), int(local.wSecond));
}

std::u16string DecodedText(const std::string& base64) { return Utf8ToWide(Base64Decode(base64)); }

}  // namespace

// Only the first ten characters count: an smt of "1700000000123" gives 1700000000, and a shorter
// smt is read whole.
int64_t HistorySmtSeconds(std::string_view smt) { return LeadingInteger(std::string(smt.substr(0, 10))); }

// Worked example: "a\r\nb" gives "  a\n  b\n"; "a\n" gives "  a\n\n", because the empty tail is
// skipped but the closing break still follows; empty text gives "\n".
std::u16string HistoryBody(std::u16string_view text) {
  std::u16string body;
  size_t start = 0;
  for (;;) {
    const size_t feed = text.find(u'\n', start);
    if (feed == std::u16string_view::npos) {
      const std::u16string_view last = text.substr(start);
      if (!last.empty()) body.append(u"  ").append(last);
      break;
    }
    size_t end = feed;
    if (end > start && text[end - 1] == u'\r') --end;
    body.append(u"  ").append(text.substr(start, end - start)).append(u"\n");
    start = feed + 1;
  }
  body += u'\n';
  return body;
}

std::vector<HistoryRecord> RenderStoredRow(std::string_view smt, std::string_view content, std::string_view iswho,
                                           const std::u16string& friendName, const std::u16string& ownName) {
  std::vector<HistoryRecord> records;
  // Only the exact texts "false" and "FALSE" put the row under the friend's name; any other iswho,
  // empty included, is shown under the own name.
  const bool received = iswho == "false" || iswho == "FALSE";
  const std::u16string& name = received ? friendName : ownName;
  const char16_t* fileLine = received ? kReceivedFileLine : kSentFileLine;
  const std::u16string time = TimeText(HistorySmtSeconds(smt));

  Json::Value root;
  if (!ReadJson(content, &root) || !root.isArray()) return records;
  for (const Json::Value& element : root) {
    // Elements without a string type are skipped; every other element yields exactly one record,
    // even when its text stays empty and its body is just "\n".
    if (!element.isObject() || !element.isMember("type") || !element["type"].isString()) continue;
    std::u16string text;
    const Json::Value& value = element["value"];
    // Type 2 is a file, whose base64 filename goes into the received or sent file line; any other
    // type shows its base64 string value as text.
    if (SaturatingAtoi(element["type"].asString()) == 2) {
      if (value.isObject() && value.isMember("filename") && value["filename"].isString())
        text = platform::Format(fileLine, DecodedText(value["filename"].asString()));
    } else if (value.isString()) {
      text = DecodedText(value.asString());
    }
    records.push_back(HistoryRecord{name, time, HistoryBody(text)});
  }
  return records;
}

HistoryModel::HistoryModel(CMessageDatabase& database, const MessagingSession& session, IHistoryPaneHost& host)
    : m_database(database), m_session(session), m_host(host) {}

std::string HistoryModel::TableName() const { return MessageTableName(WideToUtf8(m_strFriendId)); }

void HistoryModel::Open(bool roaming, std::u16string friendName, std::u16string friendId, std::string dbPath) {
  m_bRoaming = roaming;
  m_strFriendName = std::move(friendName);
  m_strFriendId = std::move(friendId);
  m_strDbPath = std::move(dbPath);
  m_bOpen = true;
  // Bumping the opening count makes a pause started under the previous opening drop its action
  // when its timer fires.
  ++m_openCount;
  m_pending.clear();
  m_pausing = false;

  // The window is new: its buttons start enabled and its display empty.
  m_records.clear();
  m_prevEnabled = false;
  m_nextEnabled = true;
  m_nPageSize = kPageSize;
  m_nOffset = 0;
  CountMessages();
  RequestOrLoadFirstPage();
  m_dwLastPageTick = platform::GetTickCount();
  m_host.Changed();
}

void HistoryModel::Close() {
  m_bOpen = false;
  ++m_openCount;
  m_pending.clear();
  m_pausing = false;
}

// Roaming starts with an empty cursor and only posts a request for the first 20 rows; local reads
// them now and scrolls to the newest.
void HistoryModel::RequestOrLoadFirstPage() {
  if (m_bRoaming) {
    m_caption = kRoamingCaption;
    m_strCursor.clear();
    m_host.PostPageRequest(kPageSize, 0);
  } else {
    m_caption = kLocalCaption;
    LoadLocalPage(kPageSize, 0);
    m_host.ScrollToBottom();
  }
}

void HistoryModel::OnPrevPage() { QueuePageAction(PageAction::Prev); }
void HistoryModel::OnNextPage() { QueuePageAction(PageAction::Next); }

void HistoryModel::QueuePageAction(PageAction action) {
  if (!m_bOpen) return;
  m_pending.push_back(action);
  RunPageActions();
}

// A page action closer than 2,000 ms to the last one waits 1,500 ms first; later actions
// wait behind it, as they would behind a pause of the thread.
void HistoryModel::RunPageActions() {
  while (!m_pausing && !m_pending.empty()) {
    const PageAction action = m_pending.front();
    m_pending.pop_front();
    const uint32_t tick = platform::GetTickCount();
    // Unsigned subtraction keeps the distance right across a tick wraparound. Example: last action
    // at 10,000, this one at 11,200: 1,200 < 2,000, so it runs 1,500 ms later.
    if (uint32_t(tick - m_dwLastPageTick) < kThrottleMs) {
      m_pausing = true;
      const uint64_t opening = m_openCount;
      m_host.StartTimer(kPauseMs, [this, action, tick, opening] {
        // A stale action is dropped here, because Close and Open already cleared the queue and
        // m_pausing.
        if (opening != m_openCount) return;
        m_pausing = false;
        // The stored tick is the one read when the action left the queue, so a further queued
        // action compares against 11,200 and, at about 12,700, pauses again.
        m_dwLastPageTick = tick;
        DoPageAction(action);
        RunPageActions();
      });
      return;
    }
    m_dwLastPageTick = tick;
    DoPageAction(action);
  }
}

void HistoryModel::DoPageAction(PageAction action) {
  if (action == PageAction::Prev) {
    // Example with page size 20: offset 40 goes to 20 and Prev stays enabled; offset 20 goes to 0,
    // which disables Prev.
    m_nOffset -= m_nPageSize;
    if (m_nOffset <= 0) {
      m_nOffset = 0;
      m_prevEnabled = false;
    }
    m_nextEnabled = true;
  } else {
    m_nOffset += m_nPageSize;
  }
  if (m_bRoaming) {
    m_host.PostPageRequest(m_nPageSize, m_nOffset);
  } else {
    LoadLocalPage(m_nPageSize, m_nOffset);
    m_host.ScrollToBottom();
  }
  if (action == PageAction::Next) m_prevEnabled = true;
  m_host.Changed();
}

void HistoryModel::SwitchMode(bool roaming) {
  ClearDisplay();
  m_nOffset = 0;
  m_nPageSize = kPageSize;
  m_bRoaming = roaming;
  m_prevEnabled = false;
  m_nextEnabled = true;
  RequestOrLoadFirstPage();
  m_host.Changed();
}

// The mode follows the toggle's caption, not m_bRoaming: the kToRoaming caption switches to
// roaming, the other caption back to local, and the caption flips each time. Unlike SwitchMode,
// this keeps the page size and the main caption.
void HistoryModel::OnToggleRoaming() {
  m_nOffset = 0;
  CountMessages();
  if (m_toggleCaption == kToRoaming) {
    m_bRoaming = true;
    m_strCursor.clear();
    ClearDisplay();
    m_host.PostPageRequest(m_nPageSize, 0);
    m_toggleCaption = kToLocal;
  } else {
    m_bRoaming = false;
    ClearDisplay();
    LoadLocalPage(m_nPageSize, 0);
    m_toggleCaption = kToRoaming;
  }
  // Next is enabled when the last successful count saw any rows.
  m_nextEnabled = m_nTotal > 0;
  m_prevEnabled = false;
  m_host.Changed();
}

void HistoryModel::OnRefresh() {
  LoadLocalPage(m_nPageSize, m_nOffset);
  m_host.ScrollToBottom();
  m_host.Changed();
}

void HistoryModel::DeleteMessages() {
  const std::string table = TableName();
  {
    DbUnit unit(m_database, m_strDbPath);
    if (unit.IsOpen() && !table.empty()) unit->DeleteAll(table);
  }
  ClearDisplay();
  m_prevEnabled = false;
  m_nextEnabled = false;
  m_host.Changed();
}

void HistoryModel::DisableNextPage() {
  m_nextEnabled = false;
  m_host.Changed();
}

void HistoryModel::CountMessages() {
  const std::string table = TableName();
  DbUnit unit(m_database, m_strDbPath);
  bool exists = false;
  // A missing table, an unopened unit or a failed count leaves m_nTotal at its previous value.
  if (!unit.IsOpen() || table.empty() || unit->TableExists(table, &exists) != 0 || !exists) return;
  int64_t count = 0;
  if (CountRows(unit->Handle(), table, &count)) m_nTotal = count;
}

void HistoryModel::LoadLocalPage(int32_t limit, int32_t offset) {
  ShowPage(limit, offset, false);
  m_host.Changed();
}

void HistoryModel::ShowRoamingPage(int32_t limit, int32_t offset) {
  ShowPage(limit, offset, true);
  m_host.ScrollToBottom();
  m_host.Changed();
}

// The local page, or the roaming one: that keeps every row's send time as the cursor and
// leaves "下一页" as it is.
void HistoryModel::ShowPage(int32_t limit, int32_t offset, bool roaming) {
  // A missing table returns before ClearDisplay, so the records already on display stay.
  const std::string table = TableName();
  DbUnit unit(m_database, m_strDbPath);
  bool exists = false;
  if (!unit.IsOpen() || table.empty() || unit->TableExists(table, &exists) != 0 || !exists) return;
  ClearDisplay();
  const std::u16string ownName = m_session.OwnNickname();
  // Rows come newest smt first and each row's records are pushed to the top, so the page ends
  // oldest at the top, and one row's records appear in reverse element order.
  ReadPage(unit->Handle(), table, limit, offset, [&](const StoredRow& row) {
    // Each row overwrites the cursor, so it ends as the page's last, oldest smt.
    if (roaming) m_strCursor = std::string(row.smt);
    for (HistoryRecord& record : RenderStoredRow(row.smt, row.content, row.iswho, m_strFriendName, ownName))
      InsertMessageAtTop(std::move(record));
  });
  // Example with 45 rows: limit 20, offset 20 gives 40 < 45 and Next stays; offset 40 gives 60 >=
  // 45 and Next is disabled. Roaming pages never disable Next here.
  if (!roaming && m_nTotal <= int64_t(limit) + int64_t(offset)) m_nextEnabled = false;
}

void HistoryModel::InsertMessageAtTop(HistoryRecord record) { m_records.push_front(std::move(record)); }

void HistoryModel::ClearDisplay() { m_records.clear(); }

std::u16string HistoryModel::DisplayText() const {
  std::u16string text;
  for (const HistoryRecord& record : m_records) text += record.Header() + record.body;
  return text;
}
