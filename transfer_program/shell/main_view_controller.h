// MainViewController: the side bar's main view without widgets. The tree shows one of
// three lists under a single root: the messaging contacts, the phones found on the local
// network or the phones associated with the account. Entering a mode stops the other two
// lists' timers and sessions; the local network discovery runs in every mode until the
// view closes. The view also keeps the discovered-device list that the LAN threads feed, picks
// the device menus of a right-click, runs the view timers and the view's close sequence.
//
// Everything runs on the user-interface thread; the LAN and messaging threads reach the
// view only through posted messages.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/chat_part_seam.h"
#include "transfer_program/shell/discovered_device.h"
#include "transfer_program/shell/frame_messages.h"
#include "transfer_program/shell/lan_part.h"
#include "transfer_program/shell/messaging_part.h"

// View timers.
enum ViewTimer : UINT {
  VIEW_TIMER_FETCH = 1,       // 60000 ms, set by the messaging part
  VIEW_TIMER_ASSOCIATED = 2,  // 10000 ms: the associated list again
  VIEW_TIMER_DISCOVERED = 3,  // 5000 ms: the tree in line with the device list
  VIEW_TIMER_BLINK = 5,       // 350 ms, set by the messaging part
};
inline constexpr DWORD kAssociatedPeriodMs = 10000;
inline constexpr DWORD kDiscoveredPeriodMs = 5000;

// Device menus of a right-click.
enum ViewMenu : UINT {
  MENU_LAN_DEVICE = 331,          // 32785, 32853, -, 32786
  MENU_ASSOCIATED_OFFLINE = 350,  // 32797, -, 32851
  MENU_ASSOCIATED_ONLINE = 359,   // 32804, -, 32805, -, 32807
};

// View commands.
enum ViewCommand : UINT {
  ID_PUSH_FILE = 32785,
  ID_DEVICE_INFO = 32786,
  ID_OFFLINE_PUSH = 32797,
  ID_REFRESH_ASSOCIATED = 32799,
  ID_ASSOCIATED_OFFLINE_PUSH = 32804,
  ID_ASSOCIATED_PUSH_FILE = 32805,
  ID_ASSOCIATED_REFRESH = 32806,  // the same as 32799
  ID_ASSOCIATED_DEVICE_INFO = 32807,
  ID_REFRESH_DISCOVERED = 32809,
  ID_GROUP_SEND = 32827,
  ID_ASSOCIATED_RECEIVE_FOLDER = 32851,
  ID_RECEIVE_FOLDER = 32853,
};

// Tree pictures: fixed indexes 0-10.
inline constexpr int32_t kRootImage = 0;
inline constexpr int32_t kDefaultUserImage = 7;
inline constexpr int32_t kBlankUserImage = 10;
inline constexpr int kTreeImageCount = 11;

// The view's tree, as the view itself uses it.
class IViewTree {
 public:
  virtual ~IViewTree() = default;
  // A new item under `parent` (0: the top level), after its last child; 0 on failure.
  virtual HTREEITEM InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent) = 0;
  virtual bool SetItemText(HTREEITEM item, const std::u16string& text) = 0;
  virtual bool SetItemImage(HTREEITEM item, int32_t image) = 0;
  virtual bool Expand(HTREEITEM item) = 0;
  // The item and everything below it.
  virtual bool DeleteItem(HTREEITEM item) = 0;
  virtual void DeleteAllItems() = 0;
  // 0 for the top level or an unknown item.
  virtual HTREEITEM GetParent(HTREEITEM item) const = 0;
  virtual std::u16string GetItemText(HTREEITEM item) const = 0;
};

// What the view asks of its window.
class IMainViewShell {
 public:
  virtual ~IMainViewShell() = default;
  virtual void SetTimer(UINT id, DWORD periodMs) = 0;
  virtual void KillTimer(UINT id) = 0;
  virtual void PostToFrame(FrameMessage message) = 0;
  // The first popup of the menu at the cursor.
  virtual void TrackPopupMenu(UINT menu) = 0;
  // The terminal information of a device, modal.
  virtual void ShowDeviceInfo(const discover_devices_tag& device) = 0;
  virtual HRESULT OpenFolder(const std::u16string& folder) = 0;
};

// The tree modes; the frame keeps which one is shown.
enum TreeMode : UINT { TREE_MODE_CONTACTS = 0, TREE_MODE_ASSOCIATED = 1, TREE_MODE_DISCOVERED = 2 };

// The view as the frame calls it.
class ISideBarView {
 public:
  virtual ~ISideBarView() = default;
  virtual void ShowContactTree() = 0;
  virtual void ShowDiscoveredDevices() = 0;
  virtual void ShowAssociatedDevices() = 0;
  virtual void OnRefreshAssociatedDevices() = 0;
  virtual void OnRefreshDiscoveredDevices() = 0;
  virtual void OnClose() = 0;
  virtual MessagingPart& Messaging() = 0;
  virtual LanPart& Lan() = 0;
};

class MainViewController final : public ISideBarView {
 public:
  // Everything handed in outlives the controller.
  MainViewController(AppState& state, IViewTree& tree, IMainViewShell& shell, LanPart& lan, MessagingPart& messaging,
                     ChatPart& chat);
  MainViewController(const MainViewController&) = delete;
  MainViewController& operator=(const MainViewController&) = delete;

  // The associated devices when logged in; offline the tree stays empty.
  void OnInitialUpdate();

  void ShowContactTree() override;
  void ShowDiscoveredDevices() override;
  void ShowAssociatedDevices() override;
  void OnRefreshAssociatedDevices() override;
  void OnRefreshDiscoveredDevices() override;
  void OnClose() override;
  MessagingPart& Messaging() override { return m_messaging; }
  LanPart& Lan() override { return m_lan; }

  // The LAN threads' device messages; the record is the view's to delete. A record is
  // matched by its MAC and address (discover_devices_tag::IsSameDevice), as the links are.
  LRESULT OnLanDeviceAdd(std::unique_ptr<discover_devices_tag> device);
  LRESULT OnLanDeviceRemove(std::unique_ptr<discover_devices_tag> device);
  LRESULT OnLanDeviceRename(std::unique_ptr<discover_devices_tag> device);
  // "address%deviceId": the record with both takes the known flag; the tree stays.
  LRESULT OnLanDeviceOwner(const std::u16string& text, bool known);

  // The item under the cursor (0: none); picks and shows a device menu.
  void OnTreeRightClick(HTREEITEM item);
  // A click on a contact opens its chat; other items take no click.
  void OnTreeClick(HTREEITEM item, bool doubleClick);
  // The view's commands; false for one the view does not handle.
  bool OnCommand(UINT id);
  void OnTimer(UINT id);

  // For the window and for tests.
  HTREEITEM ContactRoot() const { return m_hContactRoot; }
  HTREEITEM DiscoveredRoot() const { return m_hDiscoveredRoot; }
  HTREEITEM AssociatedRoot() const { return m_hAssociatedRoot; }
  const DiscoveredDeviceList& DiscoveredDevices() const { return m_discoveredDevices; }
  const discover_devices_tag& SelectedDevice() const { return m_selectedDevice; }
  const std::u16string& SelectedAssociatedId() const { return m_strSelectedAssociatedId; }
  const std::u16string& SelectedAssociatedName() const { return m_strSelectedAssociatedName; }
  bool IsClosing() const { return m_bClosing; }

 private:
  void ForgetRoots();
  void KeepDiscovering();
  void BlinkUnreadContacts();

  AppState& m_state;
  IViewTree& m_tree;
  IMainViewShell& m_shell;
  LanPart& m_lan;
  MessagingPart& m_messaging;
  ChatPart& m_chat;

  HTREEITEM m_hContactRoot = 0;
  HTREEITEM m_hDiscoveredRoot = 0;
  HTREEITEM m_hAssociatedRoot = 0;
  std::recursive_mutex m_deviceQueueLock;  // DeviceQueueLock
  DiscoveredDeviceList m_discoveredDevices;
  discover_devices_tag m_selectedDevice;
  std::u16string m_strSelectedAssociatedId;
  std::u16string m_strSelectedAssociatedName;
  bool m_bClosing = false;
};

// The frame's tracking sizes: 320 x (H - 100) to 420 x H for a side bar W x H.
struct SideBarTrackSizes {
  int minWidth, minHeight, maxWidth, maxHeight;
};
inline SideBarTrackSizes SideBarTracking(int sideBarWidth, int sideBarHeight) {
  return {sideBarWidth, sideBarHeight - 100, sideBarWidth + 100, sideBarHeight};
}

// The root texts.
inline constexpr char16_t kContactRootText[] = u"\u8054\u7cfb\u4eba [ 0 ]";        // 联系人 [ 0 ]
inline constexpr char16_t kDiscoveredRootText[] = u"\u53d1\u73b0\u8bbe\u5907 [ 0 ]";  // 发现设备 [ 0 ]
inline constexpr char16_t kAssociatedRootText[] = u"\u5173\u8054\u8bbe\u5907 [ 0 ]";  // 关联设备 [ 0 ]
