// The discovered-device list of the main view and its tree: the LAN threads' messages only
// mark the view's records (matched by MAC and address, as the links are), and a pass every
// 5000 ms brings the tree in line with them: items for new records, removed records deleted
// with their items, renamed items retitled. The root's text and picture change only with
// the count.
//
// Everything runs on the user-interface thread; the tree is reached through IDeviceTreeSink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer_program/lan/associated_devices.h"
#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/shell/tree_control.h"

// The view's tree as this list uses it. Items are handles; 0 is none (and, as a parent,
// the top level). Texts are shown as plain text.
class IDeviceTreeSink {
 public:
  virtual ~IDeviceTreeSink() = default;
  // A new last child of `parent`, with `image` as image and selected image; 0 on failure.
  virtual uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) = 0;
  // Deletes the item with its branch.
  virtual void DeleteItem(uintptr_t item) = 0;
  virtual void SetItemText(uintptr_t item, const std::u16string& text) = 0;
  virtual void SetItemImage(uintptr_t item, int32_t image) = 0;
  virtual void Expand(uintptr_t item) = 0;
  virtual void DeleteAllItems() = 0;
};

using DiscoveredDeviceList = std::vector<std::unique_ptr<discover_devices_tag>>;

// Tree pictures of this list.
enum : int32_t {
  DEVICE_IMAGE_EMPTY_ROOT = 0,
  DEVICE_IMAGE_ROOT = 1,
  DEVICE_IMAGE_ANDROID = 2,
  DEVICE_IMAGE_IPHONE = 3,
  DEVICE_IMAGE_PC = 4,
  DEVICE_IMAGE_OTHER = 5,
  DEVICE_IMAGE_IPAD = 6,
};

// The picture of a device type: the first of "Android", "PC", "iPhone", "iPad" found in it
// (case-sensitive), else the other-device picture.
int32_t DiscoveredDeviceImage(const std::u16string& type);

// What the view's handlers of the LAN device messages do to its list. A record is the
// device's when its MAC and address are the posted ones (discover_devices_tag::IsSameDevice):
// two links at one address are two records, and a REMOVE ends only its own link's record.
// ADD: a listed device loses its remove mark, a new one is appended (texts, MAC, known flag).
void OnDiscoveredDeviceAdd(DiscoveredDeviceList& devices, const discover_devices_tag& posted);
// RENAME: the device's first record takes the name and is marked for the next pass.
void OnDiscoveredDeviceRename(DiscoveredDeviceList& devices, const discover_devices_tag& posted);
// REMOVE: the device's first record is marked removed.
void OnDiscoveredDeviceRemove(DiscoveredDeviceList& devices, const discover_devices_tag& posted);
// OWNER: "address%deviceId"; the first record with both takes the known flag. A text
// without '%' changes nothing. The tree does not change.
void OnDiscoveredDeviceOwner(DiscoveredDeviceList& devices, const std::u16string& text, bool known);

// After the tree was emptied: every record forgets its item; a record marked removed, which
// has no item to lose any more, goes at once, and a rename is in the name already.
void ForgetDiscoveredDeviceItems(DiscoveredDeviceList& devices);

inline constexpr char16_t kDiscoveredRootFormat[] = u"发现设备 [ %d ]";

class CDiscoveredDeviceTree {
 public:
  explicit CDiscoveredDeviceTree(IDeviceTreeSink& tree) : m_tree(tree) {}

  // Inserts the root "发现设备 [ 0 ]" as the last top-level item; its handle.
  uintptr_t InsertRoot();
  // The root as inserted: "发现设备 [ 0 ]", the empty picture, a shown count of 0.
  void ResetRoot(uintptr_t root);
  // After the tree was emptied: every record forgets its item (ForgetDiscoveredDeviceItems),
  // the shown count is 0.
  void ResetItems(DiscoveredDeviceList& devices);
  // One pass over the list from the front: the first rule that applies to a record -
  // no item: insert one; removed: delete item and record; renamed: retitle, unmark.
  void Sync(DiscoveredDeviceList& devices, uintptr_t root);
  // The root follows the count: text, picture and expanded; nothing when it is unchanged.
  void UpdateCount(uintptr_t root, size_t count);
  int32_t ShownCount() const { return m_shownCount; }

 private:
  IDeviceTreeSink& m_tree;
  int32_t m_shownCount = 0;
};

// IDeviceTreeSink over the view's thread-safe tree model, shared with the other lists.
class TreeControlSink final : public IDeviceTreeSink {
 public:
  explicit TreeControlSink(TreeControl& tree) : m_tree(tree) {}
  uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) override {
    return m_tree.InsertItem(text, image, parent, TreePlace::Last);
  }
  void DeleteItem(uintptr_t item) override { m_tree.DeleteItem(item); }
  void SetItemText(uintptr_t item, const std::u16string& text) override { m_tree.SetItemText(item, text); }
  void SetItemImage(uintptr_t item, int32_t image) override { m_tree.SetItemImage(item, image); }
  void Expand(uintptr_t item) override { m_tree.Expand(item); }
  void DeleteAllItems() override { m_tree.DeleteAllItems(); }

 private:
  TreeControl& m_tree;
};

// The associated-device list reads the known flags of the discovered devices.
class DiscoveredKnownFlags final : public IDiscoveredDeviceList {
 public:
  explicit DiscoveredKnownFlags(const DiscoveredDeviceList& devices) : m_devices(devices) {}
  bool FindKnownFlag(std::string_view deviceId, BYTE* known) override;

 private:
  const DiscoveredDeviceList& m_devices;
};
