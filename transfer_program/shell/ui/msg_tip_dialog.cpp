/*
 * A notice window that shows one fixed message at the bottom right of a work area. Start places
 * it, records the start tick and arms timer 1 every kTickMs. OnTimer raises the window on each
 * tick and, after kShowMs, starts a kFadeMs opacity fade that ends the dialog. A close request
 * while the window is visible runs the same fade instead of closing at once.
 */
#include "transfer_program/shell/ui/msg_tip_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "platform/sync/clock.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

constexpr UINT kTimerId = 1;

}  // namespace

QPoint MsgTipPosition(const QRect& workArea, const QSize& size) {
  // Example: a work area (0,0,1920,1040) and a 260×110 notice give right()+1 = 1920 and bottom()+1
  // = 1040, so the position is (1640, 930).
  return {workArea.right() + 1 - size.width() - 20, workArea.bottom() + 1 - size.height()};
}

CMsgWndTipDlg::CMsgWndTipDlg(platform::ui::TimerService& timers, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), m_timers(timers) {
  setObjectName(QStringLiteral("msg_tip_384"));
  setWindowTitle(QStringLiteral("\u6d88\u606f\u63d0\u793a"));  // 消息提示
  resize(260, 110);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  // 此账号在别处正在登陆，将登出。
  m_text = Child<QLabel>(static_cast<QWidget*>(this),
                         QStringLiteral("\u6b64\u8d26\u53f7\u5728\u522b\u5904\u6b63\u5728\u767b\u9646\uff0c\u5c06\u767b\u51fa\u3002"));
  m_text->setObjectName(QStringLiteral("ctl_1123"));
  m_text->setWordWrap(true);
  layout->addWidget(m_text);
}

// Removes every timer this dialog owns, so no tick callback runs on a destroyed dialog.
CMsgWndTipDlg::~CMsgWndTipDlg() { m_timers.KillAll(this); }

QString CMsgWndTipDlg::Text() const { return m_text->text(); }

void CMsgWndTipDlg::Start(const QRect& workArea) {
  move(MsgTipPosition(workArea, size()));
  m_dwStart = platform::GetTickCount();
  // Both flags are cleared so a notice that faded before can be started again.
  m_bFading = m_bFaded = false;
  setWindowOpacity(1.0);
  m_timers.Set(this, kTimerId, kTickMs, [this] { OnTimer(); });
  show();
}

void CMsgWndTipDlg::OnTimer() {
  raise();
  if (platform::GetTickCount() - m_dwStart > kShowMs) {
    m_timers.Kill(this, kTimerId);
    FadeOutAndClose();
  }
}

void CMsgWndTipDlg::FadeOutAndClose() {
  // A second request while a fade is running does nothing, so only one animation exists at a time.
  if (m_bFading) return;
  m_bFading = true;
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);  // owned by the dialog
  fade->setDuration(kFadeMs);
  fade->setStartValue(windowOpacity());
  fade->setEndValue(0.0);
  connect(fade, &QPropertyAnimation::finished, this, [this] {
    // m_bFaded is set before done() so a later closeEvent passes straight through. Opacity goes
    // back to 1 so the next Start shows the window at full strength.
    m_bFaded = true;
    done(QDialog::Accepted);
    m_bFading = false;
    setWindowOpacity(1.0);
  });
  // DeleteWhenStopped frees the animation when it ends.
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void CMsgWndTipDlg::closeEvent(QCloseEvent* event) {
  // A notice that has already faded, or is hidden, closes the normal way.
  if (m_bFaded || !isVisible()) {
    QDialog::closeEvent(event);
    return;
  }
  // Closing fades the notice out first.
  event->ignore();
  m_timers.Kill(this, kTimerId);
  FadeOutAndClose();
}
