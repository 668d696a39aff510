// The device id the messaging login sends: the hardware address of the first network
// adapter that has an IPv4 address, read through a replaceable adapter source.
#pragma once

#include <string>
#include <vector>

#include "platform/net/interface_addresses.h"

// Where the adapters come from; tests give their own list.
class AdapterSource {
 public:
  virtual ~AdapterSource() = default;
  // False when the list cannot be read.
  virtual bool ListAdapters(std::vector<platform::InterfaceAddresses>& adapters) = 0;
};

// The machine's adapters (getifaddrs).
class SystemAdapterSource : public AdapterSource {
 public:
  bool ListAdapters(std::vector<platform::InterfaceAddresses>& adapters) override {
    return platform::ListInterfaceAddresses(adapters);
  }
};

// The first adapter in interface-index order, loopback left out, whose first IPv4 address
// is not 0.0.0.0 (an adapter without one counts as 0.0.0.0): its first six address bytes
// as "%02x-%02x-%02x-%02x-%02x-%02x" (missing bytes are 0). Empty when there is no such
// adapter or the list cannot be read.
std::string GetMacAddress(AdapterSource& source);
// The same over the machine's adapters.
std::string GetMacAddress();
