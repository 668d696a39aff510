// CMsgWndTipDlg: a small notice at the bottom right of the work area that stays in front
// and fades out by itself after 30 s (or when closed). The frame keeps one; the forced
// logout is told through the messaging part's message box instead.
#pragma once

#include <QDialog>
#include <QRect>

#include "platform/base/types.h"
#include "platform/ui/timer_service.h"

class QLabel;

// Where the notice goes: 20 pixels left of the work area's right edge, on its bottom.
QPoint MsgTipPosition(const QRect& workArea, const QSize& size);

class CMsgWndTipDlg final : public QDialog {
  Q_OBJECT

 public:
  static constexpr DWORD kTickMs = 500;
  static constexpr DWORD kShowMs = 30000;
  static constexpr int kFadeMs = 300;

  // `timers` outlives the dialog.
  explicit CMsgWndTipDlg(platform::ui::TimerService& timers, QWidget* parent = nullptr);
  ~CMsgWndTipDlg() override;

  // Places the notice in the work area, notes the time and starts its timer.
  void Start(const QRect& workArea);
  // Timer 1: to the front; after more than 30 s the fade and IDOK.
  void OnTimer();
  QString Text() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FadeOutAndClose();

  platform::ui::TimerService& m_timers;
  QLabel* m_text = nullptr;
  DWORD m_dwStart = 0;
  bool m_bFading = false;
  bool m_bFaded = false;
};
