/*
 * Keeps the view's list of discovered devices in step with the tree items under one root. The On*
 * handlers only change records and their remove, update and known flags. Sync then inserts items
 * for records without one, deletes flagged ones and renames updated ones. UpdateCount redraws the
 * root's count and image only when the number changes from m_shownCount, which the Reset members
 * zero so the next call always redraws.
 */
#include "transfer_program/lan/discovered_device_tree.h"

#include "platform/base/convert.h"
#include "platform/base/format.h"

int32_t DiscoveredDeviceImage(const std::u16string& type) {
  static constexpr struct {
    const char16_t* text;
    int32_t image;
  } kTypes[] = {{u"Android", DEVICE_IMAGE_ANDROID},
                {u"PC", DEVICE_IMAGE_PC},
                {u"iPhone", DEVICE_IMAGE_IPHONE},
                {u"iPad", DEVICE_IMAGE_IPAD}};
  // A case-sensitive substring match in table order where the first hit wins, so a type containing
  // both Android and PC gets the Android image.
  for (const auto& t : kTypes)
    if (type.find(t.text) != std::u16string::npos) return t.image;
  return DEVICE_IMAGE_OTHER;
}

void OnDiscoveredDeviceAdd(DiscoveredDeviceList& devices, const discover_devices_tag& posted) {
  // An ADD for a device already listed only cancels a pending removal; its texts stay as they
  // were.
  if (discover_devices_tag* listed = FindListedDevice(devices, posted)) {
    listed->remove = 0;
    return;
  }
  auto record = std::make_unique<discover_devices_tag>();
  posted.CopyTextsTo(record.get());
  record->known = posted.known;
  devices.push_back(std::move(record));
}

void OnDiscoveredDeviceRename(DiscoveredDeviceList& devices, const discover_devices_tag& posted) {
  if (discover_devices_tag* listed = FindListedDevice(devices, posted)) {
    listed->name = posted.name;
    // The item text changes at the next Sync.
    listed->update = 1;
  }
}

void OnDiscoveredDeviceRemove(DiscoveredDeviceList& devices, const discover_devices_tag& posted) {
  // The record stays until Sync deletes its item, so an ADD before then restores it.
  if (discover_devices_tag* listed = FindListedDevice(devices, posted)) listed->remove = 1;
}

void OnDiscoveredDeviceOwner(DiscoveredDeviceList& devices, const std::u16string& text, bool known) {
  const size_t percent = text.find(u'%');
  // Address and deviceId compare exactly here, and only the first match changes.
  if (percent == std::u16string::npos) return;
  const std::u16string address = text.substr(0, percent);
  const std::u16string deviceId = text.substr(percent + 1);
  for (auto& device : devices) {
    if (device->address == address && device->deviceId == deviceId) {
      device->known = known ? 1 : 0;
      return;
    }
  }
}

uintptr_t CDiscoveredDeviceTree::InsertRoot() {
  return m_tree.InsertItem(platform::Format(kDiscoveredRootFormat, 0), DEVICE_IMAGE_EMPTY_ROOT, 0);
}

void CDiscoveredDeviceTree::ResetRoot(uintptr_t root) {
  m_shownCount = 0;
  // With no root, only the remembered count is reset.
  if (!root) return;
  m_tree.SetItemText(root, platform::Format(kDiscoveredRootFormat, 0));
  m_tree.SetItemImage(root, DEVICE_IMAGE_EMPTY_ROOT);
}

void ForgetDiscoveredDeviceItems(DiscoveredDeviceList& devices) {
  // Records flagged for removal go now, and the rest lose their item handles, so the next Sync
  // inserts every remaining device anew.
  std::erase_if(devices, [](const auto& device) { return device->remove != 0; });
  for (auto& device : devices) {
    device->treeItem = 0;
    device->update = 0;
  }
}

void CDiscoveredDeviceTree::ResetItems(DiscoveredDeviceList& devices) {
  ForgetDiscoveredDeviceItems(devices);
  m_shownCount = 0;
}

void CDiscoveredDeviceTree::Sync(DiscoveredDeviceList& devices, uintptr_t root) {
  if (!root) return;
  for (auto it = devices.begin(); it != devices.end();) {
    discover_devices_tag& device = **it;
    // A record without an item is inserted whatever its flags, and its remove or update is acted
    // on at a later Sync.
    if (!device.treeItem) {
      device.treeItem = m_tree.InsertItem(device.name, DiscoveredDeviceImage(device.type), root);
    } else if (device.remove) {
      m_tree.DeleteItem(device.treeItem);
      // erase returns the next record, so the loop skips its own increment.
      it = devices.erase(it);
      continue;
    } else if (device.update) {
      m_tree.SetItemText(device.treeItem, device.name);
      device.update = 0;
    }
    ++it;
  }
}

void CDiscoveredDeviceTree::UpdateCount(uintptr_t root, size_t count) {
  const int32_t n = static_cast<int32_t>(count);
  // An unchanged count causes no redraw; a count below 1 shows the empty-root image.
  if (!root || n == m_shownCount) return;
  m_shownCount = n;
  m_tree.SetItemImage(root, n < 1 ? DEVICE_IMAGE_EMPTY_ROOT : DEVICE_IMAGE_ROOT);
  m_tree.SetItemText(root, platform::Format(kDiscoveredRootFormat, n));
  m_tree.Expand(root);
}

bool DiscoveredKnownFlags::FindKnownFlag(std::string_view deviceId, BYTE* known) {
  for (const auto& device : m_devices) {
    // Each deviceId is converted to UTF-8 for the comparison; known may be null when only presence
    // matters.
    if (platform::Utf16ToUtf8(device->deviceId) == deviceId) {
      if (known) *known = device->known;
      return true;
    }
  }
  return false;
}
