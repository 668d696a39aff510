#include "transfer_program/lan/lan_device_part.h"

#include "transfer_program/lan/lan_device_manager.h"

void CLanDevicePart::StartDeviceDiscovery() { m_manager.StartAdapterWatch(); }

void CLanDevicePart::StopDeviceDiscovery(DiscoveredDeviceList& devices) {
  StopLanDeviceManager(true);
  m_tree.DeleteAllItems();
  devices.clear();
  m_devices.ResetItems(devices);
}

void CLanDevicePart::OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, uintptr_t* root) {
  StopDeviceDiscovery(devices);
  StartDeviceDiscovery();
  ResetDiscoveredDeviceItems(devices);
  *root = m_devices.InsertRoot();
  SyncDiscoveredDeviceTree(devices, *root);
  UpdateDiscoveredDeviceCount(*root, devices.size());
}

// The watch's stop flag is the manager's own: StopAdapterWatch sets it while it stops.
void CLanDevicePart::StopLanDeviceManager(bool) { m_manager.StopAdapterWatch(); }

void CLanDevicePart::SetInfoChanged() { m_manager.SetInfoChanged(); }
