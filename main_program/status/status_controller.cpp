/*
 * Turns the document's service and synchronisation reports into status-bar texts, the synchronise
 * prompt and the command's enable state. Reports arrive as string ids, are mapped to modes, and
 * drive the busy flag and the one-shot timers; every timer tick comes back through OnTimer. When
 * the refusal lock ends, the month's synchronisation log is read and its texts are shown one per
 * tick of timer 1004. The bar, the timers and the document are reached only through their
 * interfaces, so the logic runs without widgets.
 */
#include "main_program/status/status_controller.h"

#include <memory>

#include "account/phone_text.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"
#include "platform/sync/clock.h"

namespace {

// The cycle's order: index 0 is the only entry built from the log's last id; the rest are plain
// string-table texts.
constexpr UINT kStatusTexts[] = {IDS_STATUS_LAST_SYNC, IDS_STATUS_NOT_SYNCED, IDS_STATUS_WILL_SYNC, IDS_STATUS_THANKS};

}  // namespace

int SyncModeOfString(UINT stringId) {
  switch (stringId) {
    case IDS_SYNC_RUNNING: return SYNC_MODE_RUNNING;
    case IDS_SYNC_FINISHED: return SYNC_MODE_FINISHED;
    case IDS_SYNC_FAILED: return SYNC_MODE_FAILED;
    case IDS_SYNC_CONFLICT: return SYNC_MODE_REFUSED;
    // Texts that are not synchronisation reports give -1, which OnSyncReport ignores.
    default: return -1;
  }
}

StatusController::StatusController(IStatusBar& bar, IStatusTimers& timers) : m_bar(bar), m_timers(timers) {}

void StatusController::Start() { m_timers.SetTimer(TIMER_FRAME_STATUS, kFrameStatusPeriodMs); }

void StatusController::ShowServiceConnected() {
  // Any report of the service's state ends the account-gone state, so the next click no longer
  // logs in.
  m_accountGone = false;
  m_bar.ShowServiceState(true, LoadMainString(IDS_SERVICE_CONNECTED));
}

void StatusController::ShowServiceDisconnected() {
  m_accountGone = false;
  m_bar.ShowServiceState(false, LoadMainString(IDS_SERVICE_DISCONNECTED));
}

void StatusController::ShowAccountGone() {
  m_accountGone = true;
  // Closed first so no synchronise prompt stays over a session whose account is gone.
  ClosePrompt();
  m_bar.ShowServiceState(false, kAccountGoneText);
}

void StatusController::OnServiceElementClicked() {
  // Without a handler, a click while the account is gone does nothing.
  if (m_accountGone && m_login) m_login();
}

void StatusController::OnSyncReport(UINT stringId) {
  const int mode = SyncModeOfString(stringId);
  if (mode >= 0) SetSyncStatus(stringId, mode);
}

void StatusController::SetSyncStatus(UINT stringId, int mode) {
  m_bar.SetSyncText(LoadMainString(stringId));
  // A running report keeps busy set and arms the 120 s timeout; it returns before the timeout is
  // killed, so only a later final report or the timeout itself ends the run.
  if (mode == SYNC_MODE_RUNNING) {
    m_busy = true;
    m_timers.SetTimer(TIMER_SYNC_TIMEOUT, kSyncTimeoutMs);
    return;
  }
  m_busy = false;
  m_timers.KillTimer(TIMER_SYNC_TIMEOUT);
  // Every final report closes the prompt that OnSynchronize opened.
  ClosePrompt();
  if (mode == SYNC_MODE_FAILED) {
    m_timers.SetTimer(TIMER_SYNC_FAILED, kSyncFailedMs);
  } else if (mode == SYNC_MODE_REFUSED) {
    // A refusal keeps busy set, so CanSynchronize stays false until timer 1003 fires ten minutes
    // later.
    m_busy = true;
    m_timers.SetTimer(TIMER_SYNC_REFUSED, kSyncRefusedMs);
  }
}

void StatusController::ClosePrompt() {
  if (!m_promptOpen) return;
  m_promptOpen = false;
  m_bar.CloseSyncPrompt();
}

bool StatusController::CanSynchronize() const {
  // The command is off while a prompt is open, without a document or connection, and while a run
  // or a refusal lock holds busy.
  return !m_promptOpen && m_document && m_document->IsOnline() && !m_busy;
}

void StatusController::OnSynchronize() {
  if (!m_document) return;
  ClosePrompt();
  m_bar.OpenSyncPrompt();
  m_promptOpen = true;
  // A request that never left would keep the prompt, and with it the command, forever.
  if (FAILED(m_document->SynchronizeAll())) ClosePrompt();
}

void StatusController::OnTimer(UINT id) {
  switch (id) {
    case TIMER_FRAME_STATUS:
      if (m_document && m_document->HasPendingState()) m_document->UpdateFrameStatus();
      break;
    case TIMER_SYNC_TIMEOUT:
      m_timers.KillTimer(id);
      // A run that never answered is treated as a failure: its timed-out text is shown and the
      // failed timer is started.
      SetSyncStatus(IDS_SYNC_TIMED_OUT, SYNC_MODE_FAILED);
      break;
    case TIMER_SYNC_REFUSED:
      m_timers.KillTimer(id);
      m_bar.SetSyncText(u"");
      m_busy = false;
      ReadSynchronizeLog();
      break;
    case TIMER_STATUS_TEXT:
      if (m_statusText >= 0 && m_statusText < int(std::size(kStatusTexts))) ShowStatusText(kStatusTexts[m_statusText]);
      // Each tick shows one text and advances; after the fourth text, at the fourth 4 s tick, the
      // index reaches 4 and the timer is killed.
      if (++m_statusText >= int(std::size(kStatusTexts))) m_timers.KillTimer(id);
      break;
    case TIMER_SYNC_FAILED:
      m_timers.KillTimer(id);
      break;
    default:
      break;
  }
}

void StatusController::ReadSynchronizeLog() {
  WCHAR* raw = nullptr;
  // Any failure leaves the previous summary in place and starts no text cycle.
  if (FAILED(GetSynchronizeLogPath(&raw))) return;
  // The path is a new array from GetSynchronizeLogPath; this takes ownership so it is freed on
  // every return.
  const std::unique_ptr<WCHAR[]> path(raw);
  SYSTEMTIME today;
  platform::GetLocalTime(&today);
  SynchronizeLogSummary summary;
  if (FAILED(ReadSynchronizeLogFile(path.get(), today, &summary))) return;
  m_log = std::move(summary);
  m_timers.SetTimer(TIMER_STATUS_TEXT, kStatusTextPeriodMs);
  m_statusText = 0;
}

void StatusController::ShowStatusText(UINT stringId) {
  if (stringId != IDS_STATUS_LAST_SYNC) {
    m_bar.SetSyncText(LoadMainString(stringId));
    return;
  }
  // Without an entry in the month, the last-synchronisation text is skipped and the bar keeps its
  // current text.
  if (m_log.lastId.empty()) return;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The id holds the date and time of the entry, which are filled into the string's format.
  ParseCompactDateTime(m_log.lastId.c_str(), &year, &month, &day, &hour, &minute, &second);
  m_bar.SetSyncText(platform::Format(LoadMainString(stringId), year, month, day, hour, minute, second));
}

bool CVantyxDocStatus::HasPendingState() { return m_document.HasPendingState(); }
void CVantyxDocStatus::UpdateFrameStatus() { m_document.UpdateFrameStatus(); }
// The document's BOOL becomes a bool by comparing with FALSE, so any nonzero value counts as
// online.
bool CVantyxDocStatus::IsOnline() { return m_document.IsOnline() != FALSE; }
HRESULT CVantyxDocStatus::SynchronizeAll() { return m_document.SynchronizeAll(); }
