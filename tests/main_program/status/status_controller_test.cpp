/*
 * Tests StatusController, which drives a status bar from sync reports, service state and window
 * timers. FakeTimers runs timer ticks on a manual clock by calling OnTimer. RecordingBar records
 * each bar call as a short string, which Take hands over and clears, and ScriptedDocument answers
 * online and sync requests as the test sets them. StatusControllerTest wires these together and
 * calls Start. StatusWithDocumentTest instead puts a real DocFixture document behind
 * CVantyxDocStatus, so events raised on the storage reach the controller through the sink.
 */
#include "main_program/status/status_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/vocabulary/storage_event_names.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/base/convert.h"
#include "tests/main_program/status/doc_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::Eventually;
using Calls = std::vector<std::string>;

// Window timers on a manual clock: Advance runs every tick that falls due, in time order.
class FakeTimers final : public IStatusTimers {
 public:
  // Setting an id again replaces its period and restarts it, with the first tick due one period
  // from now.
  void SetTimer(UINT id, DWORD periodMs) override { m_timers[id] = {periodMs, m_now + periodMs}; }
  void KillTimer(UINT id) override { m_timers.erase(id); }
  bool IsSet(UINT id) const { return m_timers.count(id) != 0; }

  // Repeatedly takes the earliest timer due no later than now + ms, moves the clock to it,
  // reschedules it one period on and fires it. Because the list is scanned again each time, timers
  // the handler sets or kills take effect at once. On a tie, the lower id wins, since only a
  // strictly earlier due replaces the pick. For example, a 1000 ms timer set at 0 and advanced by
  // 2500 fires at 1000 and 2000, and the clock ends at 2500.
  void Advance(uint64_t ms, StatusController& controller) {
    const uint64_t end = m_now + ms;
    for (;;) {
      auto next = m_timers.end();
      for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == m_timers.end()) break;
      m_now = next->second.due;
      const UINT id = next->first;
      // Rescheduled before OnTimer runs, so a handler that kills or resets this id overrides the
      // new due time.
      next->second.due = m_now + next->second.period;
      fired.push_back(id);
      controller.OnTimer(id);
    }
    // The clock always ends at now + ms, even if no timer fired.
    m_now = end;
  }

  std::vector<UINT> fired;

 private:
  struct Timer {
    DWORD period;
    uint64_t due;
  };
  uint64_t m_now = 0;
  std::map<UINT, Timer> m_timers;
};

class RecordingBar final : public IStatusBar {
 public:
  void ShowServiceState(bool connected, const std::u16string& text) override {
    // "still" marks a connected service and "animate" any other state, following the bar's flag.
    calls.push_back(std::string(connected ? "still " : "animate ") + platform::Utf16ToUtf8(text));
  }
  void SetSyncText(const std::u16string& text) override { calls.push_back("text " + platform::Utf16ToUtf8(text)); }
  void OpenSyncPrompt() override { calls.push_back("open prompt"); }
  void CloseSyncPrompt() override { calls.push_back("close prompt"); }
  // Returns the calls so far and leaves the list empty, so each check sees only what happened
  // since the previous Take.
  Calls Take() { return std::exchange(calls, {}); }
  Calls calls;
};

// A document whose answers the test sets.
class ScriptedDocument final : public IStatusDocument {
 public:
  bool online = true;
  HRESULT syncResult = S_OK;
  int synchronizations = 0;
  bool HasPendingState() override { return false; }
  void UpdateFrameStatus() override {}
  bool IsOnline() override { return online; }
  HRESULT SynchronizeAll() override {
    ++synchronizations;
    return syncResult;
  }
};

class StatusControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    m_controller.SetDocument(&m_document);
    m_controller.Start();
  }
  void Advance(uint64_t ms) { m_timers.Advance(ms, m_controller); }
  // True if the id fired at any point since fired was last cleared.
  bool Fired(UINT id) const {
    return std::find(m_timers.fired.begin(), m_timers.fired.end(), id) != m_timers.fired.end();
  }

  testing_support::TempRoot m_root;
  RecordingBar m_bar;
  FakeTimers m_timers;
  ScriptedDocument m_document;
  // Declared after the bar and timers it is given, because members are built in declaration order
  // and the controller needs them to exist first.
  StatusController m_controller{m_bar, m_timers};
};

TEST_F(StatusControllerTest, RunningWithoutAnswerTimesOutAfterTwoMinutesAndClosesThePrompt) {
  m_controller.OnSynchronize();
  EXPECT_EQ(m_document.synchronizations, 1);
  EXPECT_FALSE(m_controller.CanSynchronize());
  m_controller.OnSyncReport(IDS_SYNC_RUNNING);
  EXPECT_EQ(m_bar.Take(), (Calls{"open prompt", "text 同步进行中..."}));
  EXPECT_TRUE(m_controller.IsBusy());

  // The sync timeout is 120000 ms: one millisecond short, nothing shows; the last millisecond
  // brings the 408 text and closes the prompt.
  Advance(119999);
  EXPECT_TRUE(m_bar.calls.empty());
  Advance(1);
  EXPECT_EQ(m_bar.Take(), (Calls{"text 网络忙，请稍后同步(408)", "close prompt"}));
  EXPECT_FALSE(m_controller.IsPromptOpen());
  EXPECT_TRUE(m_controller.CanSynchronize());
  // After a timeout, a failure timer is set; 4000 ms later neither it nor the timeout timer is
  // left.
  EXPECT_TRUE(m_timers.IsSet(TIMER_SYNC_FAILED));
  Advance(4000);
  EXPECT_FALSE(m_timers.IsSet(TIMER_SYNC_FAILED));
  EXPECT_FALSE(m_timers.IsSet(TIMER_SYNC_TIMEOUT));
}

TEST_F(StatusControllerTest, AFinishedReportStopsTheTimeout) {
  m_controller.OnSynchronize();
  m_controller.OnSyncReport(IDS_SYNC_RUNNING);
  Advance(60000);
  // A finished report inside the two minutes ends the timeout, so 600000 more ms fire nothing.
  m_controller.OnSyncReport(IDS_SYNC_FINISHED);
  EXPECT_EQ(m_bar.Take(), (Calls{"open prompt", "text 同步进行中...", "text 同步完成", "close prompt"}));
  Advance(600000);
  EXPECT_FALSE(Fired(TIMER_SYNC_TIMEOUT));
  EXPECT_TRUE(m_bar.calls.empty());
  EXPECT_TRUE(m_controller.CanSynchronize());
}

TEST_F(StatusControllerTest, ARefusalLocksTheCommandForTenMinutesThenCyclesTheTexts) {
  SYSTEMTIME now{};
  now.wYear = 2013;
  now.wMonth = 8;
  now.wDay = 12;
  // Pins today's date, which chooses the month the log is read for.
  testing_support::ScopedFixedClock clock(now);
  m_controller.OnSyncReport(IDS_SYNC_CONFLICT);
  EXPECT_EQ(m_bar.Take(), (Calls{"text 已经存在一个同步会话，请稍后再试(503)"}));
  // The refusal locks the command for 600000 ms: still locked at 599999, free at 600000, when the
  // bar text is set to empty.
  Advance(599999);
  EXPECT_FALSE(m_controller.CanSynchronize());
  Advance(1);
  EXPECT_TRUE(m_controller.CanSynchronize());
  EXPECT_EQ(m_bar.Take(), (Calls{"text "}));
  // A new, empty log: the first tick keeps the text, then the three others.
  Advance(4000 * 5);
  EXPECT_EQ(m_bar.Take(), (Calls{"text 您的岚屿坊未进行同步", "text 请稍后系统会自动帮您同步...", "text 感谢使用岚屿坊！"}));
  EXPECT_FALSE(m_timers.IsSet(TIMER_STATUS_TEXT));
}

TEST_F(StatusControllerTest, TheLastEntryIdOpensTheCycleAndAFifthTickNeverComes) {
  SYSTEMTIME now{};
  now.wYear = 2013;
  now.wMonth = 8;
  now.wDay = 12;
  testing_support::ScopedFixedClock clock(now);
  WCHAR* raw = nullptr;
  ASSERT_EQ(GetSynchronizeLogPath(&raw), S_OK);
  const std::unique_ptr<WCHAR[]> path(raw);
  // Writes the log as UTF-16 little-endian after an FF FE byte-order mark, low byte first, as the
  // log is stored.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : std::u16string(u"<monthes><month id=\"201308\"><sms><sms id=\"20130805143015\">"
                                   u"<SMS_IN_ADD_COUNT>2</SMS_IN_ADD_COUNT></sms></sms></month></monthes>")) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  testing_support::PutFile(platform::Utf16ToUtf8(path.get()), bytes);

  m_controller.ReadSynchronizeLog();
  EXPECT_EQ(m_controller.LastLog().smsInAdd, 2);
  // With a last entry id, the cycle opens by showing that id as a date and time, so 20130805143015
  // becomes 2013-08-05 14:30:15, followed by the three fixed texts.
  Advance(4000 * 4);
  EXPECT_EQ(m_bar.Take(), (Calls{"text 上次同步：2013-08-05 14:30:15", "text 您的岚屿坊未进行同步",
                                 "text 请稍后系统会自动帮您同步...", "text 感谢使用岚屿坊！"}));
  m_timers.fired.clear();
  // After the four texts the text timer is stopped, so another minute brings no tick of it.
  Advance(60000);
  EXPECT_FALSE(Fired(TIMER_STATUS_TEXT));
}

TEST_F(StatusControllerTest, TheCommandNeedsADocumentOnlineNoPromptAndNoBusyState) {
  EXPECT_TRUE(m_controller.CanSynchronize());
  m_document.online = false;
  EXPECT_FALSE(m_controller.CanSynchronize());
  m_document.online = true;
  // Without a document the command is off, and OnSynchronize leaves the bar untouched.
  m_controller.SetDocument(nullptr);
  EXPECT_FALSE(m_controller.CanSynchronize());
  m_controller.OnSynchronize();
  EXPECT_TRUE(m_bar.calls.empty());
}

TEST_F(StatusControllerTest, AFailedRequestClosesThePrompt) {
  // A failing SynchronizeAll opens the prompt, closes it at once and frees the command.
  m_document.syncResult = E_UNEXPECTED;
  m_controller.OnSynchronize();
  EXPECT_EQ(m_bar.Take(), (Calls{"open prompt", "close prompt"}));
  EXPECT_TRUE(m_controller.CanSynchronize());
}

TEST_F(StatusControllerTest, ClosingThePromptByHandReleasesTheCommand) {
  m_controller.OnSynchronize();
  EXPECT_FALSE(m_controller.CanSynchronize());
  // Closing the prompt by hand frees the command; the later finished report shows its text but
  // finds no prompt to close.
  m_controller.OnPromptClosed();
  EXPECT_TRUE(m_controller.CanSynchronize());
  m_controller.OnSyncReport(IDS_SYNC_FINISHED);
  EXPECT_EQ(m_bar.Take(), (Calls{"open prompt", "text 同步完成"}));  // nothing left to close
}

TEST_F(StatusControllerTest, ServiceStatesShowTextAndAnimation) {
  m_controller.ShowServiceDisconnected();
  m_controller.ShowServiceConnected();
  EXPECT_EQ(m_bar.Take(), (Calls{"animate 服务未连接", "still 服务已连接"}));
}

// While the account is gone from a replaced database the service element says so, and a
// click on it runs the login; the next report of the service's state ends that.
TEST_F(StatusControllerTest, AGoneAccountIsToldAndAClickLogsInUntilTheServiceReports) {
  int logins = 0;
  m_controller.SetLoginHandler([&] { ++logins; });
  // Before ShowAccountGone a click runs no login; afterwards each click runs one, until a service
  // state report clears the flag.
  m_controller.OnServiceElementClicked();
  EXPECT_EQ(logins, 0);
  m_controller.ShowAccountGone();
  EXPECT_EQ(m_bar.Take(), Calls{"animate " + platform::Utf16ToUtf8(kAccountGoneText)});
  EXPECT_TRUE(m_controller.AccountGone());
  m_controller.OnServiceElementClicked();
  EXPECT_EQ(logins, 1);
  m_controller.ShowServiceDisconnected();
  EXPECT_FALSE(m_controller.AccountGone());
  m_controller.OnServiceElementClicked();
  EXPECT_EQ(logins, 1);
}

// The real document: reports reach the display through timer 1001 only.
class StatusWithDocumentTest : public status_test::DocFixture {
 protected:
  // Points the sink's notices at the controller, starts it, and discards whatever the bar recorded
  // during start-up.
  void SetUp() override {
    DocFixture::SetUp();
    m_sink.connected = [this] { m_controller.ShowServiceConnected(); };
    m_sink.disconnected = [this] { m_controller.ShowServiceDisconnected(); };
    m_sink.syncStatus = [this](UINT id) { m_controller.OnSyncReport(id); };
    m_status = std::make_unique<CVantyxDocStatus>(*m_doc);
    m_controller.SetDocument(m_status.get());
    m_controller.Start();
    m_bar.Take();
  }

  RecordingBar m_bar;
  FakeTimers m_timers;
  std::unique_ptr<CVantyxDocStatus> m_status;
  // Declared after the bar and timers it refers to; m_status is made in SetUp, after the base
  // fixture has created m_doc.
  StatusController m_controller{m_bar, m_timers};
};

TEST_F(StatusWithDocumentTest, TwoLoginReportsBetweenTicksShowTheLater) {
  // Login and then logout are raised before any tick, and Eventually polls until the document
  // records each state. One 1000 ms tick then shows only the later, disconnected state, and the
  // next tick shows nothing.
  Raise(kServiceStorageEventLogin);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGIN; }));
  Raise(kServiceStorageEventLogout);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGOUT; }));
  EXPECT_TRUE(m_bar.calls.empty());
  m_timers.Advance(1000, m_controller);
  EXPECT_EQ(m_bar.Take(), (Calls{"animate 服务未连接"}));
  m_timers.Advance(1000, m_controller);
  EXPECT_TRUE(m_bar.calls.empty());
}

TEST_F(StatusWithDocumentTest, ASyncReportReachesTheBarOnTheNextTick) {
  // A running-sync event reaches the bar only on the next 1000 ms tick, and it leaves the
  // controller busy.
  Raise(kServiceStorageEventSynchronzeRunning);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_RUNNING; }));
  m_timers.Advance(1000, m_controller);
  EXPECT_EQ(m_bar.Take(), (Calls{"text 同步进行中..."}));
  EXPECT_TRUE(m_controller.IsBusy());
}

}  // namespace
