// CLanViewPart: the main view's local network part over the program's one device manager:
// discovery starts and stops the manager's adapter watch, and the discovered devices' tree
// items follow the view's device list (CLanDevicePart). The associated devices are the
// account part's.
#pragma once

#include <optional>

#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/lan_device_part.h"
#include "transfer_program/shell/lan_part.h"
#include "transfer_program/shell/main_view_controller.h"

// IDeviceTreeSink over the view's tree.
class ViewTreeSink final : public IDeviceTreeSink {
 public:
  explicit ViewTreeSink(IViewTree& tree) : m_tree(tree) {}
  uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) override {
    return m_tree.InsertItem(text, image, parent);
  }
  void DeleteItem(uintptr_t item) override { m_tree.DeleteItem(item); }
  void SetItemText(uintptr_t item, const std::u16string& text) override { m_tree.SetItemText(item, text); }
  void SetItemImage(uintptr_t item, int32_t image) override { m_tree.SetItemImage(item, image); }
  void Expand(uintptr_t item) override { m_tree.Expand(item); }
  void DeleteAllItems() override { m_tree.DeleteAllItems(); }

 private:
  IViewTree& m_tree;
};

class CLanViewPart final : public LanPart {
 public:
  // Until Attach (the manager posts to the view's window, which is made with the part),
  // discovery does nothing and the records are only dropped.
  CLanViewPart() = default;
  // The manager and the tree outlive the part; null detaches.
  void Attach(CLanDeviceManager* manager, IViewTree* tree);

  void StartDeviceDiscovery() override {
    if (m_part) m_part->StartDeviceDiscovery();
  }
  void StopDeviceDiscovery(DiscoveredDeviceList& devices) override;
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) override;
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) override {
    if (m_part) m_part->SyncDiscoveredDeviceTree(devices, root);
  }
  void UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) override {
    if (m_part) m_part->UpdateDiscoveredDeviceCount(root, count);
  }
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
  void StopLanDeviceManager(bool stop) override {
    if (m_part) m_part->StopLanDeviceManager(stop);
  }
  void SetInfoChanged() override {
    if (m_part) m_part->SetInfoChanged();
  }

 private:
  // Declared in this order: the part refers to the sink.
  std::optional<ViewTreeSink> m_sink;
  std::optional<CLanDevicePart> m_part;
};
