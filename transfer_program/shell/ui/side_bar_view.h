// CFerrimontView: the side bar's tree. The widget mirrors the view's tree model (which the
// parts may change from any thread) and carries the main view controller as its window:
// timers on the timer service, posts to the frame through the message bus, the device
// menus, the "Edit" context menu and the terminal information dialog.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/resources.h"
#include "platform/ui/timer_service.h"
#include "transfer_program/shell/main_view_controller.h"
#include "transfer_program/shell/tree_control.h"
#include "transfer_program/shell/tree_control_view_tree.h"
#include "transfer_program/shell/ui/tree_widget_mirror.h"

class QContextMenuEvent;
class QMenu;
namespace platform::ui {
class CommandUpdater;
}

// The context menu "Edit" (119) and its commands, which nothing in the program handles.
inline constexpr UINT kEditMenu = 119;
enum EditCommand : UINT { ID_EDIT_COPY = 57634, ID_EDIT_CUT = 57635, ID_EDIT_PASTE = 57637 };

// The tree pictures 0-10, 40 x 40: the compiled-in pictures, a placeholder for a missing one.
std::vector<QIcon> SideBarTreeImages();
// The entries of the context menu 119 (cut, copy, paste).
std::vector<platform::ui::MenuItem> SideBarEditMenu();

class CFerrimontView final : public QTreeWidget, public IMainViewShell {
  Q_OBJECT

 public:
  // Everything handed in outlives the view.
  CFerrimontView(AppState& state, platform::ui::MessageBus& bus, platform::ui::TimerService& timers,
                 platform::desktop::ILaunch& launch, LanPart& lan, MessagingPart& messaging, ChatPart& chat,
                 QWidget* parent = nullptr);
  ~CFerrimontView() override;

  MainViewController& Controller() { return m_controller; }
  // The tree model the parts and the controller change; the widget follows it.
  TreeControl& Model() { return m_model; }
  IViewTree& Tree() { return m_tree; }
  // Where PostToFrame goes.
  void SetFrameTarget(platform::ui::TargetId target) { m_frameTarget = target; }
  // The frame's command updater: it enables the context menu's commands by the frame's
  // route (an edit command nobody claims stays greyed).
  void SetCommandUpdater(platform::ui::CommandUpdater* updater) { m_updater = updater; }
  // The view's own bus target: the LAN part's messages come here.
  platform::ui::TargetId Target() const { return m_target; }
  // Messages for the view that other parts handle (the LAN records); set by the program.
  void SetMessageHandler(platform::ui::MessageBus::Handler handler) { m_messageHandler = std::move(handler); }
  // Device-menu commands that other parts carry out (the transfers); set by the program.
  // The menus enable them besides the view's own.
  void SetCommandHandler(std::set<UINT> commands, std::function<void(UINT)> handler) {
    m_partCommands = std::move(commands);
    m_commandHandler = std::move(handler);
  }

  // The widget item of a model item once the mirror has it; null before.
  QTreeWidgetItem* ItemOf(HTREEITEM item) const { return m_mirror->ItemOf(item); }
  HTREEITEM HandleOf(const QTreeWidgetItem* item) const { return m_mirror->HandleOf(item); }
  // The device menu a right-click opened last (null before the first).
  QMenu* LastMenu() const { return m_menu.get(); }
  // The "Edit" context menu shown last (null before the first).
  QMenu* EditMenu() const { return m_editMenu.get(); }

  // IMainViewShell.
  void SetTimer(UINT id, DWORD periodMs) override;
  void KillTimer(UINT id) override;
  void PostToFrame(FrameMessage message) override;
  void TrackPopupMenu(UINT menu) override;
  void ShowDeviceInfo(const discover_devices_tag& device) override;
  HRESULT OpenFolder(const std::u16string& folder) override;

 protected:
  // A right click on a device item shows the device's menu (modal); anywhere else, and with
  // the menu key, the window's context menu, the "Edit" menu at the cursor.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void OnContextMenu(const QPoint& global);

  platform::ui::MessageBus& m_bus;
  platform::ui::TimerService& m_timers;
  platform::desktop::ILaunch& m_launch;
  TreeControl m_model;
  TreeControlViewTree m_tree;
  std::unique_ptr<TreeWidgetMirror> m_mirror;
  MainViewController m_controller;
  platform::ui::TargetId m_target = 0;
  platform::ui::TargetId m_frameTarget = 0;
  platform::ui::MessageBus::Handler m_messageHandler;
  std::set<UINT> m_partCommands;
  std::function<void(UINT)> m_commandHandler;
  platform::ui::CommandUpdater* m_updater = nullptr;
  std::unique_ptr<QMenu> m_menu;
  std::unique_ptr<QMenu> m_editMenu;
  bool m_modalMenu = false;        // inside a right click: a device menu runs modal
  bool m_deviceMenuShown = false;  // the right click under way showed a device menu
};
