// The main view's record of one device found on the local network. The LAN threads post
// new records to the view, which keeps them in its device list and deletes them after use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

// A tree item of the main view; 0 is none (and, as a parent, the top level).
using HTREEITEM = uintptr_t;

// A record posted with a message to the main view.
class LanPayload {
 public:
  virtual ~LanPayload() = default;
};

// One device, as the view learns of it. The last four members are the view's own.
struct discover_devices_tag : LanPayload {
  std::u16string address;
  std::u16string name;
  std::u16string state;
  std::u16string port;
  std::u16string type;
  std::u16string deviceId;
  BYTE known = 0;
  BYTE update = 0;
  BYTE remove = 0;
  uintptr_t treeItem = 0;

  // The six texts, copied into another record (the flags and the item stay).
  void CopyTextsTo(discover_devices_tag* to) const {
    to->address = address;
    to->name = name;
    to->state = state;
    to->port = port;
    to->type = type;
    to->deviceId = deviceId;
  }
};

using DiscoveredDeviceList = std::vector<std::unique_ptr<discover_devices_tag>>;
