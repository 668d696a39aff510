// CFerrimontView: the side bar's tree. The widget carries the main view controller and is
// its tree and its window: timers on the timer service, posts to the frame through the
// message bus, the device menus and the terminal information dialog.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ui/launch.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/timer_service.h"
#include "transfer_program/shell/main_view_controller.h"

class QMenu;

// The tree pictures 0-10, 40 x 40: the compiled-in pictures, a placeholder for a missing one.
std::vector<QIcon> SideBarTreeImages();

class CFerrimontView final : public QTreeWidget, public IViewTree, public IMainViewShell {
  Q_OBJECT

 public:
  // Everything handed in outlives the view.
  CFerrimontView(AppState& state, platform::ui::MessageBus& bus, platform::ui::TimerService& timers,
                 platform::ui::ILaunch& launch, LanPart& lan, MessagingPart& messaging, ChatPart& chat,
                 QWidget* parent = nullptr);
  ~CFerrimontView() override;

  MainViewController& Controller() { return m_controller; }
  // Where PostToFrame goes.
  void SetFrameTarget(platform::ui::TargetId target) { m_frameTarget = target; }
  // The view's own bus target: the LAN part's messages come here.
  platform::ui::TargetId Target() const { return m_target; }
  // Messages for the view that other parts handle (the LAN records); set by the program.
  void SetMessageHandler(platform::ui::MessageBus::Handler handler) { m_messageHandler = std::move(handler); }

  QTreeWidgetItem* ItemOf(HTREEITEM item) const;
  HTREEITEM HandleOf(const QTreeWidgetItem* item) const;
  // The menu a right-click opened last (null before the first).
  QMenu* LastMenu() const { return m_menu.get(); }

  // IViewTree.
  HTREEITEM InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent) override;
  bool SetItemText(HTREEITEM item, const std::u16string& text) override;
  bool SetItemImage(HTREEITEM item, int32_t image) override;
  bool Expand(HTREEITEM item) override;
  bool DeleteItem(HTREEITEM item) override;
  void DeleteAllItems() override;
  HTREEITEM GetParent(HTREEITEM item) const override;
  std::u16string GetItemText(HTREEITEM item) const override;

  // IMainViewShell.
  void SetTimer(UINT id, DWORD periodMs) override;
  void KillTimer(UINT id) override;
  void PostToFrame(UINT msg, UINT wParam) override;
  void TrackPopupMenu(UINT menu) override;
  void ShowDeviceInfo(const discover_devices_tag& device) override;
  HRESULT OpenFolder(const std::u16string& folder) override;

 private:
  void Forget(QTreeWidgetItem* item);
  QIcon Image(int32_t index) const;

  platform::ui::MessageBus& m_bus;
  platform::ui::TimerService& m_timers;
  platform::ui::ILaunch& m_launch;
  MainViewController m_controller;
  std::vector<QIcon> m_images;
  std::unordered_map<HTREEITEM, QTreeWidgetItem*> m_items;
  std::unordered_map<const QTreeWidgetItem*, HTREEITEM> m_handles;
  HTREEITEM m_next = 1;
  platform::ui::TargetId m_target = 0;
  platform::ui::TargetId m_frameTarget = 0;
  platform::ui::MessageBus::Handler m_messageHandler;
  std::unique_ptr<QMenu> m_menu;
};
