// What the main view calls of the local network part: discovery, the two device lists'
// tree items and counts, and the associated devices the service knows. The view owns the
// discovered-device list and hands it to the operations that work on it. Every operation
// runs on the user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "transfer_program/shell/discovered_device.h"

// One phone associated with the account, as the view reads it on a right-click.
struct AssociatedDevice {
  INT id = 0;
  std::string nameUtf8;
  std::string deviceIdUtf8;
  bool online = false;
};

class LanPart {
 public:
  virtual ~LanPart() = default;

  // Starts the adapter watch of the program's one local network manager.
  virtual void StartDeviceDiscovery() = 0;
  // Stops the manager, deletes the devices' tree items and every record of the list.
  virtual void StopDeviceDiscovery(DiscoveredDeviceList& devices) = 0;
  // Forgets the records' tree items (the tree was emptied); records marked removed go.
  virtual void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) = 0;
  // Inserts items for new records under `root`, deletes the items and records marked
  // removed, renames the items of records marked changed.
  virtual void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) = 0;
  // "发现设备 [ %d ]", its picture, expanded.
  virtual void UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) = 0;
  // Rebuilds the discovered list from scratch (the refresh command).
  virtual void OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, HTREEITEM root) = 0;

  virtual void ResetAssociatedDeviceItems() = 0;
  // A part that keeps the associated list inserts its root itself, with the kept devices
  // and the count, and starts its download: the root, or 0 for the view to insert a bare one.
  virtual HTREEITEM InsertAssociatedRoot() = 0;
  // One item per associated device already known, under `root`.
  virtual void InsertAssociatedDeviceItems(HTREEITEM root) = 0;
  // "关联设备 [ %d ]", its picture, expanded.
  virtual void UpdateAssociatedDeviceCount(HTREEITEM root) = 0;
  // Asks the service for the associated devices; the reply reaches the view later.
  virtual void DownloadDeviceInfo() = 0;
  // The root afterwards (a part that rebuilds its list inserts a new one).
  virtual HTREEITEM OnRefreshAssociatedDevices(HTREEITEM root) = 0;
  // The tree leaves the associated devices (their download stops).
  virtual void LeaveAssociatedDevices() = 0;
  virtual std::vector<AssociatedDevice> AssociatedDevices() = 0;
  virtual void ClearAssociatedDevices() = 0;

  // Stops the adapter watch with the manager's stop flag set to `stop` meanwhile.
  virtual void StopLanDeviceManager(bool stop) = 0;
  // The device name changed: the next announcement is an update.
  virtual void SetInfoChanged() = 0;
};

// Offline, or before the local network part is wired: discovery does nothing and the
// device lists stay empty. The records it is asked to stop with are deleted.
class NullLanPart : public LanPart {
 public:
  void StartDeviceDiscovery() override {}
  void StopDeviceDiscovery(DiscoveredDeviceList& devices) override { devices.clear(); }
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList&) override {}
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList&, HTREEITEM) override {}
  void UpdateDiscoveredDeviceCount(HTREEITEM, size_t) override {}
  void OnRefreshDiscoveredDevices(DiscoveredDeviceList&, HTREEITEM) override {}
  void ResetAssociatedDeviceItems() override {}
  HTREEITEM InsertAssociatedRoot() override { return 0; }
  void InsertAssociatedDeviceItems(HTREEITEM) override {}
  void UpdateAssociatedDeviceCount(HTREEITEM) override {}
  void DownloadDeviceInfo() override {}
  HTREEITEM OnRefreshAssociatedDevices(HTREEITEM root) override { return root; }
  void LeaveAssociatedDevices() override {}
  std::vector<AssociatedDevice> AssociatedDevices() override { return {}; }
  void ClearAssociatedDevices() override {}
  void StopLanDeviceManager(bool) override {}
  void SetInfoChanged() override {}
};
