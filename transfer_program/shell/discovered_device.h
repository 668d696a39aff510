// The main view's record of one device found on the local network. The LAN threads post
// new records to the view, which keeps them in its device list and deletes them after use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/base/wstr.h"

// A tree item of the main view; 0 is none (and, as a parent, the top level).
using HTREEITEM = uintptr_t;

// A record posted with a message to the main view.
class LanPayload {
 public:
  virtual ~LanPayload() = default;
};

// One device, as the view learns of it. The last four members are the view's own. The MAC
// is not shown: with the address it names the device, as it names the LAN part's link.
struct discover_devices_tag : LanPayload {
  std::u16string address;
  std::u16string name;
  std::u16string state;
  std::u16string port;
  std::u16string type;
  std::u16string deviceId;
  std::u16string mac;
  BYTE known = 0;
  BYTE update = 0;
  BYTE remove = 0;
  uintptr_t treeItem = 0;

  // The six texts and the MAC, copied into another record (the flags and the item stay).
  void CopyTextsTo(discover_devices_tag* to) const {
    to->address = address;
    to->name = name;
    to->state = state;
    to->port = port;
    to->type = type;
    to->deviceId = deviceId;
    to->mac = mac;
  }
  // Whether the record is of the same device as `other`: the same MAC at the same address,
  // A-Z folded, as the LAN part keys its links. Two devices at one address (a phone that
  // took another's, one that changed its MAC) are two records, and the end of one link
  // ends only its own record.
  bool IsSameDevice(const discover_devices_tag& other) const {
    return platform::IEquals(mac, other.mac) && platform::IEquals(address, other.address);
  }
};

using DiscoveredDeviceList = std::vector<std::unique_ptr<discover_devices_tag>>;

// The first listed record of the posted record's device; null when none is listed.
inline discover_devices_tag* FindListedDevice(const DiscoveredDeviceList& devices,
                                              const discover_devices_tag& posted) {
  for (const auto& device : devices)
    if (device->IsSameDevice(posted)) return device.get();
  return nullptr;
}
