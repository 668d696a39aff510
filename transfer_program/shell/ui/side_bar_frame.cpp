/*
 * The side-bar main window. It hosts the view, a ribbon, a status pane, a tray icon and a notice
 * window. A SideBarFrameController makes the decisions and calls back into this frame for timers,
 * status text, caption, tray and dialogs. Messages posted to the bus reach OnMessage and are
 * passed to the controller. Every bound command runs through the controller's Execute, and its
 * enabled and radio state come from QueryCommand via the command updater. Construction and
 * destruction follow fixed orders because the view and the controller depend on the bus, the
 * timers and each other.
 */
#include "transfer_program/shell/ui/side_bar_frame.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>

#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/looks.h"
#include "platform/ui/resources.h"
#include "platform/ui/ribbon_bar.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/ui/msg_tip_dialog.h"
#include "transfer_program/shell/ui/side_bar_view.h"

using platform::ui::Child;

namespace {

QString Qs(const std::u16string& text) { return QString::fromStdU16String(text); }

constexpr char16_t kTrayTip[] = u"\u5c9a\u5c7f\u574a";  // 岚屿坊
constexpr UINT kStatusPaneId = 120;

std::vector<platform::ui::MenuItem> TrayMenuItems() {
  return {{ID_SIDEBAR_TRAY_SHOW, u"\u5c9a\u5c7f\u574a\u6587\u4ef6", {}},
          {ID_SIDEBAR_TRAY_DATA, u"\u5c9a\u5c7f\u574a\u8d44\u6599", {}},
          {0, u"", {}},
          {ID_SIDEBAR_TRAY_LOGIN, u"\u767b\u9646\u8d26\u53f7", {}},
          {ID_SIDEBAR_TRAY_SETTINGS, u"\u7cfb\u7edf\u8bbe\u7f6e", {}},
          {0, u"", {}},
          {ID_SIDEBAR_TRAY_EXIT, u"\u9000\u51fa", {}}};
}

}  // namespace

// Example: icon 3 loads ":/parcelwing/icon_3.png". When that file is missing or fails to load, a
// 32×32 picture is drawn instead.
QIcon SideBarTrayIcon(UINT icon) {
  const QString path = QStringLiteral(":/parcelwing/icon_%1.png").arg(icon);
  QPixmap pixmap;
  if (QFile::exists(path) && pixmap.load(path)) return QIcon(pixmap);
  // Stand-ins: the program's blue square, and a pale one for the other blink phase.
  pixmap = QPixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // kTrayIconBlink gets the pale colour; every other icon value gets the dark blue.
  painter.setBrush(icon == kTrayIconBlink ? QColor(0xC8, 0xDC, 0xF0) : QColor(0x1F, 0x5F, 0xAF));
  painter.drawRoundedRect(2, 2, 28, 28, 6, 6);
  painter.setBrush(Qt::white);
  painter.drawEllipse(10, 10, 12, 12);
  return QIcon(pixmap);
}

CSideBarFrame::CSideBarFrame(AppState& state, SideBarParts parts, ISideBarSystem& system,
                             platform::desktop::IProfile& profile, platform::desktop::ILaunch& launch,
                             platform::ui::ITrayBackend& tray, SideBarDialogs dialogs, QWidget* parent)
    : QMainWindow(parent),
      m_bus(this),
      m_timers(this),
      m_updater(m_registry, this),
      m_tray(tray, kTrayIconId,
             [this](UINT id, UINT event) {
               // The tray is created in the initialiser list, before m_controller exists, so early
               // notifications are dropped.
               if (m_controller) m_controller->OnTrayNotify(TrayNotifyMessage{id, event});
             }),
      m_dialogs(std::move(dialogs)) {
  setObjectName(QStringLiteral("side_bar_frame"));
  // The bus target is registered before the view is created, because the view is given this
  // target.
  m_target = m_bus.Register([this](platform::ui::Message& message) {
    return OnMessage(message.msg, message.wParam, message.lParam);
  });
  m_view = Child<CFerrimontView>(static_cast<QWidget*>(this), state, m_bus, m_timers, launch, parts.lan,
                                 parts.messaging, parts.chat);
  m_view->SetFrameTarget(m_target);
  m_view->SetCommandUpdater(&m_updater);
  setCentralWidget(m_view);
  // The controller is built after the view because it takes the view's controller.
  m_controller = std::make_unique<SideBarFrameController>(state, *this, m_view->Controller(), system, profile);
  m_registry.SetFrame(&m_frameCommands);
  // Commands are bound before the ribbon and tray menu are built, and both use m_updater. RunPass
  // at the end sets their first enabled states.
  BindCommands();
  CreateRibbon();
  CreateStatusBar();
  m_trayMenu = platform::ui::BuildMenu(TrayMenuItems(), this, &m_updater);
  m_trayMenu->setObjectName(QStringLiteral("menu_%1").arg(kTrayMenu));
  m_notice = std::make_unique<CMsgWndTipDlg>(m_timers);
  m_controller->OnCreate();
  m_view->Controller().OnInitialUpdate();
  m_updater.RunPass();
}

CSideBarFrame::~CSideBarFrame() {
  // The parts' threads post to the bus: the view's close stops them (once) before it goes.
  m_view->Controller().OnClose();
  // The m_teardown steps run after the view's close and before anything is deleted.
  for (auto& step : m_teardown) step();
  // The view uses the bus and the timers, which are members: it goes first.
  m_controller.reset();
  delete m_view;
  m_notice.reset();
  // The bus is stopped only after the view is gone. Then the timers are cleared and the tray icon
  // is removed last.
  m_bus.Stop();
  m_timers.KillAll(this);
  m_tray.Remove();
}

void CSideBarFrame::BindCommands() {
  std::vector<UINT> ids = {ID_SIDEBAR_SETTINGS,      ID_SIDEBAR_ABOUT,       ID_SIDEBAR_DATA,
                           ID_SIDEBAR_REFRESH,       ID_SIDEBAR_ASSOCIATED,  ID_SIDEBAR_DISCOVERED,
                           ID_SIDEBAR_LOGIN,         ID_SIDEBAR_TRAY_SHOW,   ID_SIDEBAR_TRAY_DATA,
                           ID_SIDEBAR_TRAY_SETTINGS, ID_SIDEBAR_TRAY_EXIT,   ID_SIDEBAR_TRAY_LOGIN,
                           ID_SIDEBAR_GROUP_SEND,    ID_SIDEBAR_CONTACTS};
  // The look ids kFirstLookId through kLastLookId, both ends included, are bound like the fixed
  // commands.
  for (UINT look = kFirstLookId; look <= kLastLookId; ++look) ids.push_back(look);
  for (UINT id : ids) {
    m_frameCommands.On(id, [this](UINT command) { m_controller->Execute(command); });
    m_frameCommands.OnUpdate(id, [this](platform::ui::CommandUpdate& update) {
      const SideBarCommandState state = m_controller->QueryCommand(update.Id());
      update.Enable(state.enabled);
      // The radio mark is only ever set here, never cleared.
      if (state.radio) update.SetRadio(true);
    });
  }
}

void CSideBarFrame::CreateRibbon() {
  m_ribbon = Child<platform::ui::RibbonBar>(static_cast<QWidget*>(this), m_updater);
  // Each ribbon command's icon is looked up by its command id.
  m_ribbon->LoadFile(QStringLiteral(":/ribbons/parcelwing.307.xml"), [](UINT id) {
    return platform::ui::CommandIcon(platform::ui::Program::Parcelwing, id);
  });
  // The side bar is narrow: panels and buttons sit close together.
  for (QWidget* panel : m_ribbon->findChildren<QWidget*>(QStringLiteral("panel"))) {
    if (panel->layout()) panel->layout()->setContentsMargins(1, 2, 1, 2);
    if (QWidget* page = panel->parentWidget(); page && page->layout()) {
      page->layout()->setContentsMargins(2, 4, 2, 4);
      page->layout()->setSpacing(2);
    }
  }
  setMenuWidget(m_ribbon);
}

void CSideBarFrame::CreateStatusBar() {
  statusBar()->setObjectName(QStringLiteral("status_bar"));
  m_statusPane = Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("Pane 1"));
  m_statusPane->setObjectName(QStringLiteral("pane_%1").arg(kStatusPaneId));
  // The pane's minimum width is the width of 20 spaces in its font.
  m_statusPane->setMinimumWidth(m_statusPane->fontMetrics().horizontalAdvance(QString(20, QLatin1Char(' '))));
  statusBar()->addWidget(m_statusPane);
}

QString CSideBarFrame::StatusPaneText() const { return m_statusPane->text(); }

void CSideBarFrame::SetSideBarHeight(int height) {
  // The width passed to SideBarTracking is always 320; only the height varies.
  const SideBarTrackSizes sizes = SideBarTracking(320, height);
  setMinimumSize(sizes.minWidth, sizes.minHeight);
  setMaximumSize(sizes.maxWidth, sizes.maxHeight);
}

LRESULT CSideBarFrame::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case StatusStateMessage::kId:
      return m_controller->OnStatusState(StatusStateMessage::Unpack(wParam, lParam).value);
    case TrayBlinkMessage::kId:
      return m_controller->OnTrayBlink(TrayBlinkMessage::Unpack(wParam, lParam).value);
    case KeepAliveTimerMessage::kId:
      return m_controller->OnKeepAliveTimer(KeepAliveTimerMessage::Unpack(wParam, lParam).value);
    case TrayNotifyMessage::kId:
      return m_controller->OnTrayNotify(TrayNotifyMessage::Unpack(wParam, lParam));
    default:
      // Messages that are not listed return 0 without reaching the controller.
      return 0;
  }
}

void CSideBarFrame::SetTimer(UINT id, DWORD periodMs) {
  // The callback carries the timer id, so one controller handler serves every timer.
  m_timers.Set(this, id, periodMs, [this, id] { m_controller->OnTimer(id); });
}

void CSideBarFrame::KillTimer(UINT id) { m_timers.Kill(this, id); }

void CSideBarFrame::SetStatusText(const std::u16string& text) {
  m_statusPane->setText(Qs(text));
  // repaint() paints at once rather than queuing an update, so the text shows before control
  // returns to the event loop.
  m_statusPane->repaint();
}

void CSideBarFrame::SetCaption(const std::u16string& text) { setWindowTitle(Qs(text)); }

void CSideBarFrame::ApplyLook(UINT look) {
  platform::ui::ApplyLook(look);
  update();
}

bool CSideBarFrame::AddTrayIcon() { return m_tray.Add(SideBarTrayIcon(kTrayIconNormal), Qs(kTrayTip)); }

void CSideBarFrame::RemoveTrayIcon() { m_tray.Remove(); }

void CSideBarFrame::SetTrayIcon(UINT icon) { m_tray.SetIcon(SideBarTrayIcon(icon)); }

void CSideBarFrame::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void CSideBarFrame::TrackTrayMenu() {
  m_updater.RunPass();
  m_trayMenu->popup(QCursor::pos());
}

// Returns 0 when no login dialog was supplied; the same holds for RunSettings.
INT CSideBarFrame::RunLoginDialog() { return m_dialogs.login ? m_dialogs.login(this) : 0; }

INT CSideBarFrame::RunSettings() { return m_dialogs.settings ? m_dialogs.settings(this) : 0; }

void CSideBarFrame::ShowAbout() {
  if (m_dialogs.about) m_dialogs.about(this);
}

void CSideBarFrame::DestroyFrame() {
  // Inside closeEvent the controller may call this again; m_inClose stops a nested close().
  if (!m_inClose) close();
}

void CSideBarFrame::closeEvent(QCloseEvent* event) {
  m_inClose = true;
  m_controller->CloseApplication();
  m_inClose = false;
  event->accept();
}

void CSideBarFrame::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Minimised, the side bar lives on in the tray only; without a tray it stays in the task bar.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && m_controller->HidesWhenMinimised())
    QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
}
