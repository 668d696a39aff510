/*
 * Drives the side bar tree through its three modes and keeps the discovered-device records that
 * the LAN messages update. Each Show method tears down in a similar order: other modes' timers and
 * sessions stop, the tree is emptied, the cached roots are zeroed and discovery restarts, and only
 * then is the new root inserted. Right-clicks match item text against device records to pick a
 * menu and remember the selection that OnCommand acts on. OnClose stops everything, once.
 */
#include "transfer_program/shell/main_view_controller.h"

#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "transfer_program/shell/frame_messages.h"

MainViewController::MainViewController(AppState& state, IViewTree& tree, IMainViewShell& shell, LanPart& lan,
                                       MessagingPart& messaging, ChatPart& chat)
    : m_state(state), m_tree(tree), m_shell(shell), m_lan(lan), m_messaging(messaging), m_chat(chat) {}

void MainViewController::OnInitialUpdate() {
  if (m_state.IsLoggedIn() == kLoggedIn) ShowAssociatedDevices();
}

void MainViewController::ForgetRoots() {
  // These handles named items that DeleteAllItems just destroyed; zeroing them makes the refresh
  // handlers return early and keeps right-click root comparisons from matching stale items.
  m_hContactRoot = 0;
  m_hDiscoveredRoot = 0;
  m_hAssociatedRoot = 0;
}

// Discovery runs in every mode, so that the device list stays current for the discovered
// list and for the associated list's online marks; the tree was just emptied, so the
// records forget their items (those marked removed meanwhile go).
void MainViewController::KeepDiscovering() {
  m_lan.StartDeviceDiscovery();
  m_lan.ResetDiscoveredDeviceItems(m_discoveredDevices);
}

void MainViewController::ShowContactTree() {
  // Contacts mode stops both device timers; the fetch timer is left to the messaging part, which
  // sets it.
  m_shell.KillTimer(VIEW_TIMER_ASSOCIATED);
  m_lan.LeaveAssociatedDevices();
  m_tree.DeleteAllItems();
  ForgetRoots();
  m_messaging.ForgetContactTree();
  m_shell.KillTimer(VIEW_TIMER_DISCOVERED);
  KeepDiscovering();

  // Posted before the logged-in check, so the frame shows the offline state whether or not a login
  // follows.
  m_shell.PostToFrame(KeepAliveTimerMessage{IM_TIMER_STOP});
  m_shell.PostToFrame(StatusStateMessage{IM_STATUS_OFFLINE});
  m_shell.PostToFrame(TrayBlinkMessage{TRAY_BLINK_STOP});

  m_hContactRoot = m_tree.InsertItem(kContactRootText, kRootImage, 0);
  // Offline, the contact root stays alone with its zero count.
  if (m_state.IsLoggedIn() != kLoggedIn) return;
  // The old connection and contact list are dropped before the tree is refilled, so the login
  // thread starts from the freshly loaded list.
  m_messaging.tcp_disconnect();
  m_messaging.FreeContactList();
  m_messaging.LoadUnreadCounts();
  m_messaging.FillContactTree(m_hContactRoot);
  m_messaging.StartLoginThread();
}

void MainViewController::ShowDiscoveredDevices() {
  m_shell.KillTimer(VIEW_TIMER_FETCH);
  // Leaving contacts mode stops the fetch timer and logs the messaging session out before the tree
  // is cleared.
  m_messaging.LogoutMessaging();
  m_shell.KillTimer(VIEW_TIMER_ASSOCIATED);
  m_lan.LeaveAssociatedDevices();
  m_tree.DeleteAllItems();
  ForgetRoots();
  m_messaging.ForgetContactTree();
  KeepDiscovering();

  // The phones heard while another list was shown are listed at once.
  m_hDiscoveredRoot = m_tree.InsertItem(kDiscoveredRootText, kRootImage, 0);
  m_lan.SyncDiscoveredDeviceTree(m_discoveredDevices, m_hDiscoveredRoot);
  m_lan.UpdateDiscoveredDeviceCount(m_hDiscoveredRoot, m_discoveredDevices.size());
  // From here the tree is re-synced with the record list every 5000 ms, picking up records the LAN
  // messages added or marked in between.
  m_shell.SetTimer(VIEW_TIMER_DISCOVERED, kDiscoveredPeriodMs);
}

void MainViewController::ShowAssociatedDevices() {
  m_shell.KillTimer(VIEW_TIMER_FETCH);
  m_messaging.LogoutMessaging();
  m_shell.KillTimer(VIEW_TIMER_DISCOVERED);
  // The other modes' roots go too, so that only the root of this mode exists.
  m_tree.DeleteAllItems();
  ForgetRoots();
  m_messaging.ForgetContactTree();
  KeepDiscovering();

  m_lan.ResetAssociatedDeviceItems();
  m_hAssociatedRoot = m_lan.InsertAssociatedRoot();
  // When the LAN part inserts no root, a plain root with a zero count is used, so the root stays
  // nonzero and refreshes still run.
  if (!m_hAssociatedRoot) m_hAssociatedRoot = m_tree.InsertItem(kAssociatedRootText, kRootImage, 0);
  m_lan.InsertAssociatedDeviceItems(m_hAssociatedRoot);
  m_lan.UpdateAssociatedDeviceCount(m_hAssociatedRoot);
  // Device info is fetched once now and then on every 10000 ms tick of the associated timer.
  m_lan.DownloadDeviceInfo();
  m_shell.SetTimer(VIEW_TIMER_ASSOCIATED, kAssociatedPeriodMs);
}

void MainViewController::OnRefreshAssociatedDevices() {
  if (!m_hAssociatedRoot) return;
  // The LAN part may rebuild the root, so the returned handle replaces the cached one.
  m_hAssociatedRoot = m_lan.OnRefreshAssociatedDevices(m_hAssociatedRoot);
  m_shell.SetTimer(VIEW_TIMER_ASSOCIATED, kAssociatedPeriodMs);
}

void MainViewController::OnRefreshDiscoveredDevices() {
  if (!m_hDiscoveredRoot) return;
  m_lan.OnRefreshDiscoveredDevices(m_discoveredDevices, m_hDiscoveredRoot);
  m_shell.SetTimer(VIEW_TIMER_DISCOVERED, kDiscoveredPeriodMs);
}

LRESULT MainViewController::OnLanDeviceAdd(std::unique_ptr<discover_devices_tag> device) {
  if (!device) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
  // A device heard again only clears its removal mark, so the list never holds two records for one
  // device.
  if (discover_devices_tag* listed = FindListedDevice(m_discoveredDevices, *device)) {
    listed->remove = 0;
    return 0;
  }
  auto record = std::make_unique<discover_devices_tag>();
  // The new record takes only the texts and the known flag; the posted record is freed when the
  // parameter goes out of scope.
  device->CopyTextsTo(record.get());
  record->known = device->known;
  m_discoveredDevices.push_back(std::move(record));
  return 0;
}

LRESULT MainViewController::OnLanDeviceRemove(std::unique_ptr<discover_devices_tag> device) {
  if (!device) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
  // Removal only sets the mark; the record and its tree item stay until the records are next
  // reset.
  if (discover_devices_tag* listed = FindListedDevice(m_discoveredDevices, *device)) listed->remove = 1;
  return 0;
}

LRESULT MainViewController::OnLanDeviceRename(std::unique_ptr<discover_devices_tag> device) {
  if (!device) return 0;
  std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
  if (discover_devices_tag* listed = FindListedDevice(m_discoveredDevices, *device)) {
    listed->name = device->name;
    // The name changes in place, and update marks the record as changed.
    listed->update = 1;
  }
  return 0;
}

LRESULT MainViewController::OnLanDeviceOwner(const std::u16string& text, bool known) {
  // Splits at the first '%': "A%B" gives address A and device id B, and "A%B%C" gives device id
  // "B%C". Text without '%' is ignored.
  const size_t percent = text.find(u'%');
  if (percent == std::u16string::npos) return 0;
  const std::u16string address = text.substr(0, percent);
  const std::u16string deviceId = text.substr(percent + 1);
  std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
  for (auto& device : m_discoveredDevices) {
    if (device->address == address && device->deviceId == deviceId) {
      device->known = known ? 1 : 0;
      // Only the first record matching both address and device id changes.
      break;
    }
  }
  return 0;
}

void MainViewController::OnTreeRightClick(HTREEITEM item) {
  // Contact items and top-level roots get no device menu.
  if (!item || m_messaging.IsContactItem(item)) return;
  const HTREEITEM parent = m_tree.GetParent(item);
  if (!parent) return;
  const std::u16string text = m_tree.GetItemText(item);
  UINT menu = 0;
  if (parent == m_hAssociatedRoot) {
    for (const AssociatedDevice& device : m_lan.AssociatedDevices()) {
      const std::u16string name = platform::Utf8ToUtf16(device.nameUtf8);
      // The associated device is found by a case-insensitive name match against the item text; its
      // id and name are kept for the associated commands.
      if (!platform::IEquals(name, text)) continue;
      m_strSelectedAssociatedId = platform::Utf8ToUtf16(std::to_string(device.id));
      m_strSelectedAssociatedName = name;
      if (device.online) {
        std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
        // An online device's LAN record is found by device id. Without a match, m_selectedDevice
        // keeps the previous right-click's texts, yet the online menu is still shown.
        for (const auto& listed : m_discoveredDevices) {
          if (platform::Utf16ToUtf8(listed->deviceId) == device.deviceIdUtf8) {
            listed->CopyTextsTo(&m_selectedDevice);
            break;
          }
        }
        menu = MENU_ASSOCIATED_ONLINE;
      } else {
        menu = MENU_ASSOCIATED_OFFLINE;
      }
      break;
    }
  } else if (parent == m_hDiscoveredRoot) {
    std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
    for (const auto& listed : m_discoveredDevices) {
      // Discovered items match by exact name, and the first record with that name becomes the
      // selection.
      if (listed->name == text) {
        listed->CopyTextsTo(&m_selectedDevice);
        menu = MENU_LAN_DEVICE;
        break;
      }
    }
  }
  // An item under neither root, or one with no matching device, shows no menu.
  if (menu) m_shell.TrackPopupMenu(menu);
}

void MainViewController::OnTreeClick(HTREEITEM item, bool doubleClick) {
  if (item && m_messaging.IsContactItem(item)) m_chat.OnContactClick(item, doubleClick);
}

bool MainViewController::OnCommand(UINT id) {
  switch (id) {
    case ID_DEVICE_INFO:
    case ID_ASSOCIATED_DEVICE_INFO:
      // Both info commands show m_selectedDevice, which only a right-click fills.
      m_shell.ShowDeviceInfo(m_selectedDevice);
      return true;
    case ID_RECEIVE_FOLDER:
    case ID_ASSOCIATED_RECEIVE_FOLDER:
      m_shell.OpenFolder(m_state.ReceiveFolder());
      return true;
    case ID_REFRESH_ASSOCIATED:
    case ID_ASSOCIATED_REFRESH:
      OnRefreshAssociatedDevices();
      return true;
    case ID_REFRESH_DISCOVERED:
      OnRefreshDiscoveredDevices();
      return true;
    case ID_GROUP_SEND:
      m_chat.OnGroupSend();
      return true;
    default:
      return false;
  }
}

void MainViewController::OnTimer(UINT id) {
  switch (id) {
    case VIEW_TIMER_FETCH:
      m_messaging.OnFetchTimer();
      break;
    case VIEW_TIMER_ASSOCIATED:
      m_lan.DownloadDeviceInfo();
      break;
    case VIEW_TIMER_DISCOVERED:
      m_lan.SyncDiscoveredDeviceTree(m_discoveredDevices, m_hDiscoveredRoot);
      m_lan.UpdateDiscoveredDeviceCount(m_hDiscoveredRoot, m_discoveredDevices.size());
      break;
    case VIEW_TIMER_BLINK:
      BlinkUnreadContacts();
      break;
    default:
      break;
  }
}

void MainViewController::BlinkUnreadContacts() {
  // The callback flips each unread member's phase and swaps its picture between the default and
  // blank images, so the icons blink at the timer's rate.
  const bool unread = m_messaging.VisitUnreadMembers([this](HTREEITEM item, bool& phase) {
    if (item) m_tree.SetItemImage(item, phase ? kDefaultUserImage : kBlankUserImage);
    phase = !phase;
  });
  // With no unread member left, the blink timer ends itself; otherwise the tray blink start is
  // posted again on every tick.
  if (!unread) {
    m_shell.KillTimer(VIEW_TIMER_BLINK);
    m_shell.PostToFrame(TrayBlinkMessage{TRAY_BLINK_STOP});
  } else {
    m_shell.PostToFrame(TrayBlinkMessage{TRAY_BLINK_START});
  }
}

void MainViewController::OnClose() {
  // m_bClosing turns a second close into a no-op.
  if (m_bClosing) return;
  m_bClosing = true;
  // All four timers stop first, so no tick runs against the parts being torn down below.
  for (UINT id : {VIEW_TIMER_FETCH, VIEW_TIMER_ASSOCIATED, VIEW_TIMER_DISCOVERED, VIEW_TIMER_BLINK})
    m_shell.KillTimer(id);
  m_messaging.tcp_disconnect();
  m_messaging.SaveContactList();
  m_lan.StopLanDeviceManager(true);
  {
    // The records are cleared under the lock the device handlers take, after the LAN device
    // manager was told to stop.
    std::lock_guard<std::recursive_mutex> guard(m_deviceQueueLock);
    m_discoveredDevices.clear();
  }
  m_lan.ClearAssociatedDevices();
  // The contact list's memory goes with the messaging part.
  m_chat.CloseChatWindows();
}
