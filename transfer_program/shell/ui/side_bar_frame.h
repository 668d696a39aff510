// CSideBarFrame: the side bar's window: the ribbon, the one-pane status bar, the tree view
// and the tray icon, over the side bar's frame controller.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/timer_service.h"
#include "platform/ui/tray.h"
#include "transfer_program/shell/side_bar_frame_controller.h"

class QLabel;
class QMenu;
class CFerrimontView;
class CMsgWndTipDlg;
namespace platform::ui {
class RibbonBar;
}

// The parts the view works with; they outlive the frame.
struct SideBarParts {
  LanPart& lan;
  MessagingPart& messaging;
  ChatPart& chat;
};

// The dialogs other parts of the program own; a missing one answers "cancelled".
struct SideBarDialogs {
  std::function<INT(QWidget* parent)> login;     // 1: logged in
  std::function<INT(QWidget* parent)> settings;  // 1: OK
  std::function<void(QWidget* parent)> about;
};

// The tray pictures 128 and 385.
QIcon SideBarTrayIcon(UINT icon);

class CSideBarFrame final : public QMainWindow, public ISideBarFrameShell {
  Q_OBJECT

 public:
  // Everything handed in outlives the frame. Creates the view, the ribbon and the tray
  // icon, and shows the associated devices when logged in.
  CSideBarFrame(AppState& state, SideBarParts parts, ISideBarSystem& system, platform::desktop::IProfile& profile,
                platform::desktop::ILaunch& launch, platform::ui::ITrayBackend& tray, SideBarDialogs dialogs,
                QWidget* parent = nullptr);
  ~CSideBarFrame() override;

  SideBarFrameController& Controller() { return *m_controller; }
  CFerrimontView& View() { return *m_view; }
  platform::ui::MessageBus& Bus() { return m_bus; }
  platform::ui::TimerService& Timers() { return m_timers; }
  // The frame's bus target: WM_STATUS_STATE, WM_TRAY_BLINK, WM_KEEPALIVE_TIMER, WM_TRAY_NOTIFY.
  platform::ui::TargetId Target() const { return m_target; }
  platform::ui::RibbonBar& Ribbon() { return *m_ribbon; }
  platform::ui::CommandRegistry& Commands() { return m_registry; }
  platform::ui::CommandUpdater& Updater() { return m_updater; }
  // The notice window the frame keeps (nothing shows it).
  CMsgWndTipDlg& Notice() { return *m_notice; }
  QString StatusPaneText() const;
  // Keeps what the parts are made of until after the frame's own members are gone.
  void Keep(std::shared_ptr<void> owned) { m_kept.push_back(std::move(owned)); }
  // Runs when the frame goes, after the view's close and while the view, the bus and the
  // timers still exist (parts that use them end here).
  void AtTeardown(std::function<void()> step) { m_teardown.push_back(std::move(step)); }
  // Minimum and maximum size for a side bar of this height at the screen's right edge.
  void SetSideBarHeight(int height);

  // ISideBarFrameShell.
  void SetTimer(UINT id, DWORD periodMs) override;
  void KillTimer(UINT id) override;
  void SetStatusText(const std::u16string& text) override;
  void SetCaption(const std::u16string& text) override;
  void ApplyLook(UINT look) override;
  bool AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void SetTrayIcon(UINT icon) override;
  void ShowFromTray() override;
  void TrackTrayMenu() override;
  INT RunLoginDialog() override;
  INT RunSettings() override;
  void ShowAbout() override;
  void DestroyFrame() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void BindCommands();
  void CreateRibbon();
  void CreateStatusBar();

  std::vector<std::shared_ptr<void>> m_kept;  // first: destroyed last
  std::vector<std::function<void()>> m_teardown;
  platform::ui::MessageBus m_bus;
  platform::ui::TimerService m_timers;
  platform::ui::CommandRegistry m_registry;
  platform::ui::CommandMap m_frameCommands;
  platform::ui::CommandUpdater m_updater;
  platform::ui::Tray m_tray;
  SideBarDialogs m_dialogs;
  CFerrimontView* m_view = nullptr;
  platform::ui::RibbonBar* m_ribbon = nullptr;
  QLabel* m_statusPane = nullptr;
  std::unique_ptr<QMenu> m_trayMenu;
  std::unique_ptr<CMsgWndTipDlg> m_notice;
  std::unique_ptr<SideBarFrameController> m_controller;
  platform::ui::TargetId m_target = 0;
  bool m_inClose = false;
};
