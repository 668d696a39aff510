/*
 * Builds one InterfaceAddresses entry per interface name from the getifaddrs list. Each entry
 * gathers the hardware address from its AF_PACKET record and every IPv4 address as dotted text.
 * The entries are then ordered by interface index. getifaddrs gives several records per interface,
 * so Entry finds or adds the entry by name.
 */
#include "platform/net/interface_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// A linear search by name. A new entry takes its index from if_nametoindex (0 when unknown) and
// its loopback flag from the first record seen.
InterfaceAddresses& Entry(std::vector<InterfaceAddresses>& list, const ifaddrs& ifa) {
  for (InterfaceAddresses& i : list) {
    if (i.name == ifa.ifa_name) return i;
  }
  InterfaceAddresses& added = list.emplace_back();
  added.name = ifa.ifa_name;
  added.index = ::if_nametoindex(ifa.ifa_name);
  added.loopback = (ifa.ifa_flags & IFF_LOOPBACK) != 0;
  return added;
}

}  // namespace

bool ListInterfaceAddresses(std::vector<InterfaceAddresses>& interfaces) {
  // The output is cleared first, so a getifaddrs failure leaves it empty.
  interfaces.clear();
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  for (const ifaddrs* ifa = head; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_name) continue;
    InterfaceAddresses& entry = Entry(interfaces, *ifa);
    // The entry is already added, so an interface whose records carry no address is still listed.
    if (!ifa->ifa_addr) continue;
    if (ifa->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      // sll_halen is capped at the size of sll_addr, so the copy never reads past the array.
      const size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
      entry.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
      // A positive index from the packet record replaces the one if_nametoindex gave.
      if (link->sll_ifindex > 0) entry.index = unsigned(link->sll_ifindex);
    } else if (ifa->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) entry.ipv4.emplace_back(text);
    }
  }
  ::freeifaddrs(head);
  // The sort is stable, so entries with equal indexes (for example, several still at 0) keep their
  // getifaddrs order.
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const InterfaceAddresses& a, const InterfaceAddresses& b) { return a.index < b.index; });
  return true;
}

}  // namespace platform
