/*
 * Forwards each document report to the main frame. Every call checks the frame pointer first, so
 * reports that arrive with no frame, or after the frame is destroyed, are dropped.
 */
#include "main_program/frame/ui/frame_doc_sink.h"

#include "main_program/frame/ui/main_frame.h"
#include "main_program/startup/main_strings.h"

void CMainFrameDocSink::ShowServiceConnected() {
  if (m_frame) m_frame->ShowServiceConnected();
}

void CMainFrameDocSink::ShowServiceDisconnected() {
  if (m_frame) m_frame->ShowServiceDisconnected();
}

void CMainFrameDocSink::ShowAccountGone() {
  if (m_frame) m_frame->ShowAccountGone();
}

// The text argument is ignored; the frame receives only the string id.
void CMainFrameDocSink::SetSyncStatus(UINT stringId, const WCHAR*) {
  if (m_frame) m_frame->SetSyncStatus(stringId);
}

void CMainFrameDocSink::UpdateAllViews(intptr_t hint) {
  if (m_frame) m_frame->UpdateAllViews(hint);
}

bool CMainFrameDocSink::PostRefresh(intptr_t lParam) {
  // False tells the document that nothing was posted because there is no frame.
  if (!m_frame) return false;
  m_frame->PostRefresh(LPARAM(lParam));
  return true;
}

void CMainFrameDocSink::PostMessageBox(UINT, const WCHAR* text) {
  // Any thread: the text is copied and the box waits for the GUI thread's event loop.
  std::u16string copy = text ? std::u16string(text) : std::u16string();
  // A null text becomes an empty string. The queued lambda checks the frame again when it runs,
  // since the frame may have gone after the post.
  QMetaObject::invokeMethod(
      this,
      [this, copy = std::move(copy)] {
        // The string id is unused. The box always carries the application title and an information
        // icon.
        if (m_frame)
          m_prompt.MessageBox(m_frame, copy, LoadMainString(IDS_APP_TITLE), platform::ui::MB_ICONINFORMATION);
      },
      Qt::QueuedConnection);
}
