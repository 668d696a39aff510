/*
 * Puts the StatusController on the frame's Qt status bar: this object implements the controller's
 * bar and timer interfaces and owns the widgets, the modeless prompt and the frame timers. Every
 * timer fires back into the controller's OnTimer, and clicks on the service elements reach it
 * through an event filter. The controller lives inside this object and holds references to it, so
 * both are destroyed together.
 */
#include "main_program/status/ui/status_display.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "main_program/doc/vantyx_doc.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

constexpr int kAnimationFrameMs = 500;
constexpr size_t kSyncElementChars = 54;

}  // namespace

CSynchronizeRunDialog::CSynchronizeRunDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("同步提示"));
  setModal(false);
  // Deleted on close, so the QPointer that holds it becomes null afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("正在同步中，请稍候....")));
  layout->setContentsMargins(24, 18, 24, 18);
}

void CSynchronizeRunDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QWidget* main = parentWidget()) {
    // Sized to its content first so that rect() is the final size when it is centred; without a
    // parent it stays where Qt puts it.
    adjustSize();
    move(main->geometry().center() - rect().center());
  }
}

CStatusDisplay::CStatusDisplay(QWidget* frame)
    : QObject(frame),
      m_frame(frame),
      m_icon(Child<platform::ui::AnimatedStatusIcon>(frame)),
      m_serviceText(Child<platform::ui::SizedStatusText>(frame)),
      m_syncText(Child<platform::ui::SizedStatusText>(frame)) {
  m_icon->setObjectName(QStringLiteral("status_service_icon"));
  m_serviceText->setObjectName(QStringLiteral("status_service_text"));
  m_syncText->setObjectName(QStringLiteral("status_sync_text"));
  m_icon->SetImages(ServiceAnimationFrames(), ServiceStillIcon());
  // The still image means "connected": nothing shows before the first report.
  m_icon->clear();
  m_serviceText->SetSizingText(u"服务正在运行");
  // The synchronisation element is sized from the running text padded to 54 characters.
  m_syncText->SetSizingText(platform::ui::PaddedSizingText(u"同步进行中...", kSyncElementChars));
  // Clicks on these two elements arrive in eventFilter.
  m_icon->installEventFilter(this);
  m_serviceText->installEventFilter(this);
}

// Stops every timer of this object so no callback reaches the controller after it is gone.
CStatusDisplay::~CStatusDisplay() { m_timers.KillAll(this); }

void CStatusDisplay::AddTo(QStatusBar* bar) {
  bar->addWidget(m_icon);
  bar->addWidget(m_serviceText);
  bar->addPermanentWidget(m_syncText);
}

void CStatusDisplay::SetDocument(CVantyxDoc* document) {
  // A new wrapper for each document; null clears both the wrapper and the controller's pointer.
  m_document = document ? std::make_unique<CVantyxDocStatus>(*document) : nullptr;
  m_controller.SetDocument(m_document.get());
}

void CStatusDisplay::ShowServiceState(bool connected, const std::u16string& text) {
  if (connected) m_icon->StopAnimation();
  else m_icon->StartAnimation(kAnimationFrameMs);
  m_serviceText->SetTextAndSize(text);
  // While the account is gone the element is the way to log in again.
  const bool login = m_controller.AccountGone();
  for (QWidget* element : {static_cast<QWidget*>(m_icon), static_cast<QWidget*>(m_serviceText)}) {
    element->setToolTip(login ? QString::fromStdU16String(kAccountGoneTip) : QString());
    if (login) element->setCursor(Qt::PointingHandCursor);
    else element->unsetCursor();
  }
}

bool CStatusDisplay::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // Queued: the login dialog runs its own loop, not inside the click's delivery.
    if (m_controller.AccountGone())
      QMetaObject::invokeMethod(this, [this] { m_controller.OnServiceElementClicked(); }, Qt::QueuedConnection);
  }
  // The event is always passed on; the filter only watches.
  return QObject::eventFilter(watched, event);
}

void CStatusDisplay::SetSyncText(const std::u16string& text) { m_syncText->SetText(text); }

void CStatusDisplay::OpenSyncPrompt() {
  CloseSyncPrompt();
  m_prompt = Child<CSynchronizeRunDialog>(m_frame);  // deletes itself on close
  // Only a close by the user reaches the controller here; CloseSyncPrompt disconnects first.
  connect(m_prompt.data(), &QDialog::finished, this, [this] { m_controller.OnPromptClosed(); });
  m_prompt->show();
}

void CStatusDisplay::CloseSyncPrompt() {
  if (!m_prompt) return;
  QPointer<CSynchronizeRunDialog> prompt = m_prompt;
  // The member is cleared and the prompt disconnected before close, so the close neither reports
  // back as a user close nor leaves a pointer that is about to be deleted.
  m_prompt = nullptr;
  prompt->disconnect(this);
  prompt->close();
}

void CStatusDisplay::SetTimer(UINT id, DWORD periodMs) {
  // The id is captured, so each timer forwards its own id to the controller.
  m_timers.Set(this, id, periodMs, [this, id] { m_controller.OnTimer(id); });
}

void CStatusDisplay::KillTimer(UINT id) { m_timers.Kill(this, id); }

std::vector<QIcon> ServiceAnimationFrames() {
  std::vector<QIcon> frames;
  for (int i = 0; i < 8; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 2));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    painter.setPen(QPen(QColor(0xD0, 0x40, 0x30), 2));
    // Qt angles are in sixteenths of a degree: each of the 8 frames draws a 90° arc turned a
    // further 45° clockwise, so the 8 frames make one full turn, 4 s at 500 ms a frame.
    painter.drawArc(QRectF(2, 2, 12, 12), -i * 45 * 16, 90 * 16);
    frames.emplace_back(pixmap);
  }
  return frames;
}

QIcon ServiceStillIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x30, 0xA0, 0x40));
  // A filled circle, shown while the service is connected.
  painter.drawEllipse(QRectF(2, 2, 12, 12));
  return QIcon(pixmap);
}
