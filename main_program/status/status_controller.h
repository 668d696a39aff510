// StatusController: the frame's service and synchronisation status display without widgets.
// The document's pending states reach it through timer 1001 (the document answers with
// ShowServiceConnected, ShowServiceDisconnected and SetSyncStatus); the synchronise
// command opens a small modeless prompt that the next final report closes; a refused
// synchronisation locks the command for ten minutes and then shows a cycle of texts from
// the month's synchronisation log.
//
//   state     busy  timer  entered by               left by
//   idle      0     -      start, timer 1003        a report
//   running   1     1002   report 0                 report 1/2/3, timer 1002 (-> failed)
//   finished  0     -      report 1                 a report
//   failed    0     1005   report 2, timer 1002     a report
//   refused   1     1003   report 3                 timer 1003 (-> idle, then the text cycle)
//
// Everything runs on the GUI thread.
#pragma once

#include <functional>
#include <string>

#include "main_program/status/synchronize_log.h"
#include "platform/base/types.h"

// Frame timers of the status display.
enum : UINT {
  TIMER_FRAME_STATUS = 1001,  // 1 s, repeating: the document's pending states
  TIMER_SYNC_TIMEOUT = 1002,  // 120 s, one shot: a running synchronisation never answered
  TIMER_SYNC_REFUSED = 1003,  // 600 s, one shot: the command's lock after a refusal
  TIMER_STATUS_TEXT = 1004,   // 4 s: the status-text cycle
  TIMER_SYNC_FAILED = 1005,   // 4 s, one shot: nothing but itself
};

inline constexpr DWORD kFrameStatusPeriodMs = 1000;
inline constexpr DWORD kSyncTimeoutMs = 120000;
inline constexpr DWORD kSyncRefusedMs = 600000;
inline constexpr DWORD kStatusTextPeriodMs = 4000;
inline constexpr DWORD kSyncFailedMs = 4000;

// The service element while the account is gone, and its tooltip.
inline constexpr char16_t kAccountGoneText[] = u"数据库已更换，请单击此处重新登录";
inline constexpr char16_t kAccountGoneTip[] =
    u"安装更换了数据库，新数据库中没有本账号的数据。单击此处，或选择“文件”→“新建”，重新登录。";

// Texts of the status display in the program's string table.
enum : UINT {
  IDS_SERVICE_CONNECTED = 652,
  IDS_SERVICE_DISCONNECTED = 653,
  IDS_STATUS_LAST_SYNC = 665,
  IDS_STATUS_NOT_SYNCED = 666,
  IDS_STATUS_WILL_SYNC = 667,
  IDS_STATUS_THANKS = 668,
  IDS_SYNC_TIMED_OUT = 673,
};

// Synchronisation report modes.
enum : int { SYNC_MODE_RUNNING = 0, SYNC_MODE_FINISHED = 1, SYNC_MODE_FAILED = 2, SYNC_MODE_REFUSED = 3 };

// The report mode of a synchronisation text of the document (656, 657, 659, 672); -1
// for any other.
int SyncModeOfString(UINT stringId);

// Window timers of the frame: every timer repeats until killed.
class IStatusTimers {
 public:
  virtual void SetTimer(UINT id, DWORD periodMs) = 0;
  virtual void KillTimer(UINT id) = 0;

 protected:
  ~IStatusTimers() = default;
};

// The status bar elements and the synchronisation prompt.
class IStatusBar {
 public:
  // Connected: the still icon; not connected: the animation (500 ms a frame, no end).
  virtual void ShowServiceState(bool connected, const std::u16string& text) = 0;
  virtual void SetSyncText(const std::u16string& text) = 0;
  // Creates and shows the modeless prompt (an open one is deleted first).
  virtual void OpenSyncPrompt() = 0;
  // Closes and deletes the prompt.
  virtual void CloseSyncPrompt() = 0;

 protected:
  ~IStatusBar() = default;
};

// What the display asks of the document.
class IStatusDocument {
 public:
  virtual bool HasPendingState() = 0;
  // Answers through the controller's ShowService* and SetSyncStatus.
  virtual void UpdateFrameStatus() = 0;
  virtual bool IsOnline() = 0;
  virtual HRESULT SynchronizeAll() = 0;

 protected:
  ~IStatusDocument() = default;
};

class StatusController {
 public:
  StatusController(IStatusBar& bar, IStatusTimers& timers);
  StatusController(const StatusController&) = delete;
  StatusController& operator=(const StatusController&) = delete;

  // Starts timer 1001 (the frame's creation).
  void Start();
  // Null while there is no document.
  void SetDocument(IStatusDocument* document) { m_document = document; }

  void ShowServiceConnected();
  void ShowServiceDisconnected();
  // The database was replaced and does not hold the account: the service element says so
  // and a click on it logs in again, until the next report of the service's state.
  void ShowAccountGone();
  bool AccountGone() const { return m_accountGone; }
  // The service element was clicked: the login while the account is gone, else nothing.
  void OnServiceElementClicked();
  void SetLoginHandler(std::function<void()> login) { m_login = std::move(login); }
  void SetSyncStatus(UINT stringId, int mode);
  // The document's report by its text id.
  void OnSyncReport(UINT stringId);

  // Command 32929 and its enable rule.
  void OnSynchronize();
  bool CanSynchronize() const;
  // The user closed the prompt's window.
  void OnPromptClosed() { m_promptOpen = false; }

  void OnTimer(UINT id);

  void ReadSynchronizeLog();
  void ShowStatusText(UINT stringId);

  bool IsBusy() const { return m_busy; }
  bool IsPromptOpen() const { return m_promptOpen; }
  const SynchronizeLogSummary& LastLog() const { return m_log; }

 private:
  void ClosePrompt();

  IStatusBar& m_bar;
  IStatusTimers& m_timers;
  IStatusDocument* m_document = nullptr;
  bool m_promptOpen = false;
  bool m_busy = false;
  bool m_accountGone = false;
  std::function<void()> m_login;
  int m_statusText = 0;
  SynchronizeLogSummary m_log;
};

class CVantyxDoc;

// The document as the status display sees it.
class CVantyxDocStatus final : public IStatusDocument {
 public:
  explicit CVantyxDocStatus(CVantyxDoc& document) : m_document(document) {}
  bool HasPendingState() override;
  void UpdateFrameStatus() override;
  bool IsOnline() override;
  HRESULT SynchronizeAll() override;

 private:
  CVantyxDoc& m_document;
};
