// Wired Ethernet adapters and their physical addresses, read from sysfs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kSysClassNet = "/sys/class/net";

struct NetworkAdapter {
  std::string name;
  int index = 0;
  std::vector<uint8_t> physicalAddress;
};

// Lists, in interface-index order, every adapter below `root` that is Ethernet (link
// type 1), backed by a device (not a virtual interface), not wireless, and has a
// physical address, whatever its state. False when the folder cannot be read.
bool ListWiredEthernetAdapters(std::vector<NetworkAdapter>& adapters, const std::string& root = kSysClassNet);

}  // namespace platform
