// Network adapters with their first IPv4 address and hardware address, from getifaddrs.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Ipv4Adapter {
  std::string name;
  int index = 0;
  bool loopback = false;
  std::string address = "0.0.0.0";  // dotted; "0.0.0.0" when the adapter has none
  in_addr netAddress{};
  std::array<uint8_t, 6> mac{};  // zero when the adapter has no hardware address
};

// Every adapter that is up, in interface-index order, each with its first IPv4 address.
// False when the list cannot be read.
bool ListIpv4Adapters(std::vector<Ipv4Adapter>& adapters);

}  // namespace platform
