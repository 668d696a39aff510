// The machine's network interfaces with their hardware and IPv4 addresses, as getifaddrs
// lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InterfaceAddresses {
  std::string name;
  unsigned index = 0;
  bool loopback = false;
  std::vector<uint8_t> hardwareAddress;  // empty for an interface without one
  std::vector<std::string> ipv4;         // dotted texts, the primary address first
};

// Every interface, in interface-index order. False when the list cannot be read.
bool ListInterfaceAddresses(std::vector<InterfaceAddresses>& interfaces);

}  // namespace platform
