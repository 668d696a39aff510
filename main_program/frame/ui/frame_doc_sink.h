// The document's sink in the running program: its reports reach the main window. It is
// made before the document and ends after it, so a listener thread that posts a message
// box never meets a half-destroyed window: the box is queued to this object and shown on
// the GUI thread only while the frame still exists.
#pragma once

#include <QObject>
#include <QPointer>

#include "account/ui/storage_wait_cursor.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/ui/prompt.h"

class CMainFrame;

class CMainFrameDocSink final : public QObject, public IVantyxDocSink {
  Q_OBJECT

 public:
  // The prompt outlives this object.
  explicit CMainFrameDocSink(platform::ui::IPrompt& prompt) : m_prompt(prompt) {}

  // Null (or a destroyed frame) drops every report.
  void SetFrame(CMainFrame* frame) { m_frame = frame; }

  void ShowServiceConnected() override;
  void ShowServiceDisconnected() override;
  void ShowAccountGone() override;
  void SetSyncStatus(UINT stringId, const WCHAR* text) override;
  void UpdateAllViews(intptr_t hint) override;
  bool PostRefresh(intptr_t lParam) override;
  void PostMessageBox(UINT stringId, const WCHAR* text) override;
  // The wait cursor: the program's strings hold no status text for this wait.
  void StorageWaitBegins() override { m_waitCursor.StorageWaitBegins(); }
  void StorageWaitEnds() override { m_waitCursor.StorageWaitEnds(); }

 private:
  platform::ui::IPrompt& m_prompt;
  CStorageWaitCursor m_waitCursor;
  QPointer<CMainFrame> m_frame;
};
