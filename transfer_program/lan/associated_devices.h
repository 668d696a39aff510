// The associated-device list of the main view: the phones bound to the account on the sync
// service, merged from each downloaded reply and kept in line with their tree items under
// the root "关联设备 [ n ]".
//
// Reply of "/pc/mobileDevice": a JSON array of objects
//   id, userid   integer or a string of digits (atoi; saturated to 32 bits)
//   devicename   string, Base64 of the UTF-8 name
//   devicetype   string ("pc", "ipad", "iphone", "android" or another text)
//   deviceid     string, compared with the deviceId of discovered devices
// Other members are ignored. A reply that is not an array changes nothing; an element that
// is not an object, or whose members have other JSON types, is passed over (its record, if
// any, then goes as stale). Missing members count as 0 or empty. Text fields hold at most
// 255 bytes, cut on a UTF-8 character boundary; an online name keeps room for "(on)".
//
// Everything here runs on the view's thread; the tree is the thread-safe model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "transfer_program/shell/tree_control.h"

struct associate_devices_tag {
  INT id = 0;
  INT userid = 0;
  std::string devicename;  // UTF-8, "(on)" appended while online
  std::string devicetype;
  std::string deviceid;
  HTREEITEM treeItem = 0;
  BYTE stale = 0;
  BYTE online = 0;
  BYTE changed = 0;
};

// The discovered-device list, as the merge reads it.
class IDiscoveredDeviceList {
 public:
  virtual ~IDiscoveredDeviceList() = default;
  // The known flag of the first discovered device whose deviceId (as UTF-8) equals
  // `deviceId` byte for byte; false when there is none.
  virtual bool FindKnownFlag(std::string_view deviceId, BYTE* known) = 0;
};

class CAssociatedDevices {
 public:
  static constexpr size_t kTextBytes = 255;
  // Images of the view's list.
  static constexpr int32_t kEmptyRootImage = 0;
  static constexpr int32_t kRootImage = 1;
  static constexpr int32_t kAndroidImage = 2;
  static constexpr int32_t kIphoneImage = 3;
  static constexpr int32_t kPcImage = 4;
  static constexpr int32_t kOtherImage = 5;
  static constexpr int32_t kIpadImage = 6;

  CAssociatedDevices(TreeControl& tree, IDiscoveredDeviceList& discovered) : m_tree(tree), m_discovered(discovered) {}
  CAssociatedDevices(const CAssociatedDevices&) = delete;
  CAssociatedDevices& operator=(const CAssociatedDevices&) = delete;

  // OnRefreshAssociatedDevices, less the timer and the download: every item and the list
  // go, a new empty root is inserted.
  void RefreshTree();
  // The associated-device mode, after the tree's items were deleted: a new root, an item
  // for every kept record, the count.
  void ShowKeptDevices();

  // The merge of one reply. 1 when the text is empty, is not JSON or is not an array
  // (nothing changed); 0 after a merge.
  int OnDeviceListReady(std::string_view body);

  void ResetAssociatedDeviceItems();
  void InsertAssociatedDeviceItem(associate_devices_tag& record);
  void UpdateAssociatedDeviceCount();
  void ClearAssociatedDevices();

  // The record whose name, as UTF-16, equals the item text (A-Z folded): the context
  // menu's target. Null when there is none.
  const associate_devices_tag* FindByItemText(std::u16string_view text) const;

  const std::vector<associate_devices_tag>& Records() const { return m_records; }
  HTREEITEM Root() const { return m_root; }

  // The image of a device type: whole text, A-Z folded.
  static int32_t ImageOfType(std::string_view type);
  // The name cut to the field, on a character boundary.
  static std::string CutText(std::string_view text, size_t bytes = kTextBytes);

 private:
  bool LookUpKnown(std::string_view deviceId, BYTE* known);
  void UpdateAssociatedDeviceItem(associate_devices_tag& record);
  void InsertRoot();

  TreeControl& m_tree;
  IDiscoveredDeviceList& m_discovered;
  std::vector<associate_devices_tag> m_records;
  HTREEITEM m_root = 0;
  int m_nShownCount = 0;
};
