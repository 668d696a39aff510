// The frame's status bar share of the status display: the service icon and text, the
// synchronisation element, the "同步提示" prompt and the frame timers, around a
// StatusController.
//
// For the frame: create one CStatusDisplay with the frame window, put its elements into
// the status bar with AddTo, give it the document with SetDocument (null when there is
// none), forward the document sink's ShowServiceConnected, ShowServiceDisconnected and
// SetSyncStatus(id) to Controller(), run command 32929 (IDM_SYNCHRONIZE) with
// Controller().OnSynchronize() and enable it with Controller().CanSynchronize(). Start()
// runs timer 1001.
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "main_program/status/status_controller.h"
#include "platform/ui/status_elements.h"
#include "platform/ui/timer_service.h"

class CVantyxDoc;
class QStatusBar;

constexpr UINT IDM_SYNCHRONIZE = 32929;

// "同步提示": a small modeless prompt centred on the main window.
class CSynchronizeRunDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CSynchronizeRunDialog(QWidget* parent);

 protected:
  void showEvent(QShowEvent* event) override;
};

class CStatusDisplay final : public QObject, public IStatusBar, public IStatusTimers {
  Q_OBJECT

 public:
  explicit CStatusDisplay(QWidget* frame);
  ~CStatusDisplay() override;

  // Main elements 0 (icon) and 1 (service text), then the extended element.
  void AddTo(QStatusBar* bar);
  void SetDocument(CVantyxDoc* document);
  void Start() { m_controller.Start(); }
  StatusController& Controller() { return m_controller; }

  platform::ui::AnimatedStatusIcon* ServiceIcon() const { return m_icon; }
  platform::ui::SizedStatusText* ServiceText() const { return m_serviceText; }
  platform::ui::SizedStatusText* SyncText() const { return m_syncText; }
  CSynchronizeRunDialog* Prompt() const { return m_prompt; }
  platform::ui::TimerService& Timers() { return m_timers; }

  // IStatusBar
  void ShowServiceState(bool connected, const std::u16string& text) override;
  void SetSyncText(const std::u16string& text) override;
  void OpenSyncPrompt() override;
  void CloseSyncPrompt() override;
  // IStatusTimers
  void SetTimer(UINT id, DWORD periodMs) override;
  void KillTimer(UINT id) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* m_frame;
  platform::ui::TimerService m_timers;
  platform::ui::AnimatedStatusIcon* m_icon;
  platform::ui::SizedStatusText* m_serviceText;
  platform::ui::SizedStatusText* m_syncText;
  QPointer<CSynchronizeRunDialog> m_prompt;
  std::unique_ptr<CVantyxDocStatus> m_document;
  StatusController m_controller{*this, *this};
};

// The service icon's animation frames and its still image, drawn here (16 x 16).
std::vector<QIcon> ServiceAnimationFrames();
QIcon ServiceStillIcon();
