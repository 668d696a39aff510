/*
 * Ties the view's discovered-device list to the manager. Starting and stopping go through the
 * manager's adapter watch, and a refresh stops it, deletes every record with its item, starts it
 * again and rebuilds the root through CDiscoveredDeviceTree.
 */
#include "transfer_program/lan/lan_device_part.h"

#include "transfer_program/lan/lan_device_manager.h"

void CLanDevicePart::StartDeviceDiscovery() { m_manager.StartAdapterWatch(); }

void CLanDevicePart::StopDeviceDiscovery(DiscoveredDeviceList& devices) {
  StopLanDeviceManager(true);
  for (const auto& device : devices)
    if (device->treeItem) m_tree.DeleteItem(device->treeItem);
  devices.clear();
}

void CLanDevicePart::OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, uintptr_t root) {
  StopDeviceDiscovery(devices);
  StartDeviceDiscovery();
  // Right after the stop the list is empty, so these steps leave the root as ResetRoot set it;
  // devices heard by the new watch appear in later passes.
  ResetDiscoveredDeviceItems(devices);
  m_devices.ResetRoot(root);
  SyncDiscoveredDeviceTree(devices, root);
  UpdateDiscoveredDeviceCount(root, devices.size());
}

// The watch's stop flag is the manager's own: StopAdapterWatch sets it while it stops.
void CLanDevicePart::StopLanDeviceManager(bool) { m_manager.StopAdapterWatch(); }

void CLanDevicePart::SetInfoChanged() { m_manager.SetInfoChanged(); }
