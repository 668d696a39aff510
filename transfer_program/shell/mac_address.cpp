/*
 * Picks the device id from an adapter list by ordering the adapters by interface index and
 * formatting the first usable one. The argument-free form does the same over the machine's
 * adapters.
 */
#include "transfer_program/shell/mac_address.h"

#include <algorithm>

#include "platform/base/convert.h"
#include "platform/base/format.h"

std::string GetMacAddress(AdapterSource& source) {
  std::vector<platform::InterfaceAddresses> adapters;
  if (!source.ListAdapters(adapters)) return {};
  // stable_sort keeps the source's order among adapters that share an index.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const platform::InterfaceAddresses& a, const platform::InterfaceAddresses& b) {
                     return a.index < b.index;
                   });
  for (const platform::InterfaceAddresses& a : adapters) {
    if (a.loopback) continue;
    const std::string first = a.ipv4.empty() ? "0.0.0.0" : a.ipv4.front();
    if (first == "0.0.0.0") continue;
    uint8_t b[6] = {};
    // An address shorter than six bytes leaves the remaining bytes zero; four bytes, for example,
    // end in -00-00.
    std::copy_n(a.hardwareAddress.begin(), std::min<size_t>(6, a.hardwareAddress.size()), b);
    return platform::Utf16ToUtf8(
        platform::Format(u"%02x-%02x-%02x-%02x-%02x-%02x", b[0], b[1], b[2], b[3], b[4], b[5]));
  }
  return {};
}

std::string GetMacAddress() {
  SystemAdapterSource source;
  return GetMacAddress(source);
}
