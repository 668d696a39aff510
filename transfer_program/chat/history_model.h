// The chat window's history pane without its widgets: pages of the conversation's table in
// data.db, newest page first, twenty rows a page, in local mode (read straight from the
// table) or roaming mode (asked of the server through the chat window, then read from the
// table once the server's rows are stored).
//
// A stored row is shown as records inserted at the top of the display, so a page that is
// read newest first ends up oldest at the top. A record is a header line (name, two blanks,
// local time) in blue, then every body line indented by two blanks in black, then a line
// break. The table is read by position: column 2 smt, column 5 content, column 7 iswho.
//
// Everything runs on the chat window's thread. Each database use is one unit of data.db
// (the database lock, open, close, release); a page is rendered while the unit holds it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer_program/chat/roaming_history.h"

class CMessageDatabase;
class MessagingSession;

// One message as the display shows it.
struct HistoryRecord {
  std::u16string name;
  std::u16string time;  // "%04d/%02d/%02d %02d:%02d:%02d", or "--" when it is no local time
  std::u16string body;  // the indented lines and the record's closing line break

  std::u16string Header() const { return name + u"  " + time + u"\n"; }
};

// What the pane asks of its chat window and of its widgets.
class IHistoryPaneHost {
 public:
  virtual ~IHistoryPaneHost() = default;
  // WM_HISTORY_PAGE_REQUEST (page size, offset), posted to the chat window.
  virtual void PostPageRequest(int32_t pageSize, int32_t offset) = 0;
  // Runs `step` once, `ms` later, on the pane's thread.
  virtual void StartTimer(uint32_t ms, std::function<void()> step) = 0;
  // The display's records, captions or buttons changed.
  virtual void Changed() {}
  // The display is to scroll to its last line.
  virtual void ScrollToBottom() {}
};

// The first ten characters of an smt text as seconds (leading digits as atol reads them).
int64_t HistorySmtSeconds(std::string_view smt);
// The records one stored row gives (none when its content is not a JSON array).
std::vector<HistoryRecord> RenderStoredRow(std::string_view smt, std::string_view content, std::string_view iswho,
                                           const std::u16string& friendName, const std::u16string& ownName);
// The body of a record: every line indented, a carriage return before a line feed dropped,
// an empty last line left out, then the closing line break.
std::u16string HistoryBody(std::u16string_view text);

class HistoryModel : public IRoamingPane {
 public:
  static constexpr int32_t kPageSize = 20;
  static constexpr uint32_t kThrottleMs = 2000;  // page actions closer than this ...
  static constexpr uint32_t kPauseMs = 1500;     // ... wait this long first

  HistoryModel(CMessageDatabase& database, const MessagingSession& session, IHistoryPaneHost& host);
  HistoryModel(const HistoryModel&) = delete;
  HistoryModel& operator=(const HistoryModel&) = delete;

  // The chat window opens the pane: the conversation's texts, then the dialog start, which
  // shows the first page of the mode.
  void Open(bool roaming, std::u16string friendName, std::u16string friendId, std::string dbPath);
  // The pane's window is gone; a page action still waiting for its pause is dropped.
  void Close();

  void OnPrevPage();
  void OnNextPage();
  // Restarts paging in the given mode (the chat window's records menu).
  void SwitchMode(bool roaming);
  // The hidden mode toggle.
  void OnToggleRoaming();
  // The hidden refresh button: the local page at the present offset, in either mode.
  void OnRefresh();
  void LoadLocalPage(int32_t limit, int32_t offset);
  void CountMessages();

  // IRoamingPane
  bool IsOpen() const override { return m_bOpen; }
  int32_t PageSize() const override { return m_nPageSize; }
  int32_t Offset() const override { return m_nOffset; }
  std::string Cursor() const override { return m_strCursor; }
  void ShowRoamingPage(int32_t limit, int32_t offset) override;
  void DisableNextPage() override;
  void DeleteMessages() override;

  bool IsRoaming() const { return m_bRoaming; }
  int64_t Total() const { return m_nTotal; }
  bool PrevEnabled() const { return m_prevEnabled; }
  bool NextEnabled() const { return m_nextEnabled; }
  const std::u16string& Caption() const { return m_caption; }
  const std::u16string& ToggleCaption() const { return m_toggleCaption; }
  const std::u16string& FriendName() const { return m_strFriendName; }
  // Top first.
  const std::deque<HistoryRecord>& Records() const { return m_records; }
  // The display's text as one string.
  std::u16string DisplayText() const;

 private:
  enum class PageAction { Prev, Next };
  void QueuePageAction(PageAction action);
  void RunPageActions();
  void DoPageAction(PageAction action);
  void RequestOrLoadFirstPage();
  void ShowPage(int32_t limit, int32_t offset, bool roaming);
  void InsertMessageAtTop(HistoryRecord record);
  void ClearDisplay();
  std::string TableName() const;

  CMessageDatabase& m_database;
  const MessagingSession& m_session;
  IHistoryPaneHost& m_host;

  bool m_bOpen = false;
  std::string m_strDbPath;
  std::u16string m_strFriendName;
  std::u16string m_strFriendId;
  int32_t m_nOffset = 0;
  int32_t m_nPageSize = kPageSize;
  std::string m_strCursor;
  bool m_bRoaming = false;
  int64_t m_nTotal = 0;
  uint32_t m_dwLastPageTick = 0;

  bool m_prevEnabled = true;
  bool m_nextEnabled = true;
  std::u16string m_caption = u"消息记录";
  std::u16string m_toggleCaption = u"漫游消息";
  std::deque<HistoryRecord> m_records;

  // Page actions in the order they came; one waits for its pause at a time.
  std::deque<PageAction> m_pending;
  bool m_pausing = false;
  uint64_t m_openCount = 0;  // a pause started before the pane closed is dropped
};
