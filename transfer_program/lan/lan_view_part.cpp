#include "transfer_program/lan/lan_view_part.h"

#include <algorithm>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "transfer_program/lan/associated_devices.h"

namespace {

constexpr int32_t kEmptyRootImage = 0;
constexpr int32_t kRootWithItemsImage = 1;

}  // namespace

void CLanViewPart::StopDeviceDiscovery(DiscoveredDeviceList& devices) {
  if (m_manager) m_manager->StopAdapterWatch();
  for (const auto& device : devices)
    if (device->treeItem && m_tree) m_tree->DeleteItem(device->treeItem);
  devices.clear();
}

void CLanViewPart::ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) {
  for (const auto& device : devices) device->treeItem = 0;
}

void CLanViewPart::SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) {
  if (!root || !m_tree) return;
  for (const auto& device : devices) {
    if (!device->treeItem && !device->remove) {
      const int32_t image = CAssociatedDevices::ImageOfType(platform::Utf16ToUtf8(device->type));
      device->treeItem = m_tree->InsertItem(device->name, image, root);
    } else if (device->update && device->treeItem) {
      m_tree->SetItemText(device->treeItem, device->name);
    }
    device->update = 0;
  }
  for (const auto& device : devices)
    if (device->remove && device->treeItem) m_tree->DeleteItem(device->treeItem);
  std::erase_if(devices, [](const auto& device) { return device->remove != 0; });
}

void CLanViewPart::UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) {
  if (!root || !m_tree) return;
  // 发现设备 [ %d ]
  m_tree->SetItemText(root, platform::Format(u"\u53d1\u73b0\u8bbe\u5907 [ %d ]", static_cast<INT>(count)));
  m_tree->SetItemImage(root, count ? kRootWithItemsImage : kEmptyRootImage);
  m_tree->Expand(root);
}

void CLanViewPart::OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, HTREEITEM root) {
  StopDeviceDiscovery(devices);
  StartDeviceDiscovery();
  SyncDiscoveredDeviceTree(devices, root);
  UpdateDiscoveredDeviceCount(root, devices.size());
}
