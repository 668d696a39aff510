// CLanViewPart: the main view's local network part over the program's one device manager:
// discovery starts and stops the manager's adapter watch, and the discovered devices' tree
// items follow the view's device list. The associated devices are the account part's.
#pragma once

#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/shell/lan_part.h"
#include "transfer_program/shell/main_view_controller.h"

class CLanViewPart final : public LanPart {
 public:
  // Until Attach (the manager posts to the view's window, which is made with the part),
  // discovery does nothing and the records are only dropped.
  CLanViewPart() = default;
  // The manager and the tree outlive the part.
  void Attach(CLanDeviceManager* manager, IViewTree* tree) {
    m_manager = manager;
    m_tree = tree;
  }

  void StartDeviceDiscovery() override {
    if (m_manager) m_manager->StartAdapterWatch();
  }
  void StopDeviceDiscovery(DiscoveredDeviceList& devices) override;
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) override;
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) override;
  void UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) override;
  void OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, HTREEITEM root) override;

  void ResetAssociatedDeviceItems() override {}
  HTREEITEM InsertAssociatedRoot() override { return 0; }
  void InsertAssociatedDeviceItems(HTREEITEM) override {}
  void UpdateAssociatedDeviceCount(HTREEITEM) override {}
  void DownloadDeviceInfo() override {}
  HTREEITEM OnRefreshAssociatedDevices(HTREEITEM root) override { return root; }
  void LeaveAssociatedDevices() override {}
  std::vector<AssociatedDevice> AssociatedDevices() override { return {}; }
  void ClearAssociatedDevices() override {}

  // The watch clears and sets its own stop flag.
  void StopLanDeviceManager(bool) override {
    if (m_manager) m_manager->StopAdapterWatch();
  }
  void SetInfoChanged() override {
    if (m_manager) m_manager->SetInfoChanged();
  }

 private:
  CLanDeviceManager* m_manager = nullptr;
  IViewTree* m_tree = nullptr;
};
