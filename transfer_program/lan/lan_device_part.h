// The discovered-device side of the main view's local network part: the program's one
// manager started and stopped for the view, and the view's list kept in its tree. The
// view owns the list and the root item and hands them in. User-interface thread only.
#pragma once

#include "transfer_program/lan/discovered_device_tree.h"

class CLanDeviceManager;

class CLanDevicePart {
 public:
  // The manager and the tree outlive the part.
  CLanDevicePart(CLanDeviceManager& manager, IDeviceTreeSink& tree)
      : m_manager(manager), m_tree(tree), m_devices(tree) {}

  // Starts the manager's adapter watch.
  void StartDeviceDiscovery();
  // Stops the manager, deletes the records' items and every record of the list.
  void StopDeviceDiscovery(DiscoveredDeviceList& devices);
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) { m_devices.ResetItems(devices); }
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, uintptr_t root) { m_devices.Sync(devices, root); }
  void UpdateDiscoveredDeviceCount(uintptr_t root, size_t count) { m_devices.UpdateCount(root, count); }
  // Rebuilds from scratch: stop, start, the root back to "发现设备 [ 0 ]" (the view keeps
  // its handle), the pass and the count.
  void OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, uintptr_t root);
  // Stops the adapter watch, which stops the manager.
  void StopLanDeviceManager(bool stop);
  void SetInfoChanged();

 private:
  CLanDeviceManager& m_manager;
  IDeviceTreeSink& m_tree;
  CDiscoveredDeviceTree m_devices;
};
