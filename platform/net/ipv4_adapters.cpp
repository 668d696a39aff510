/*
 * Builds the list of network adapters that are up from one getifaddrs walk. That walk yields one
 * entry per address family, so entries are merged by name: the first entry of a name creates the
 * adapter, and later entries fill in its first IPv4 address and its hardware address. The merged
 * list is then ordered by interface index.
 */
#include "platform/net/ipv4_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/base/last_error.h"

namespace platform {

bool ListIpv4Adapters(std::vector<Ipv4Adapter>& adapters) {
  adapters.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Linear search by name. A name not seen yet appends a fresh adapter whose index comes from
  // if_nametoindex, which gives 0 when the name does not resolve. The reference is used before the
  // next call, since emplace_back may move the elements.
  auto find = [&](const char* name) -> Ipv4Adapter& {
    for (auto& a : adapters) {
      if (a.name == name) return a;
    }
    Ipv4Adapter& a = adapters.emplace_back();
    a.name = name;
    a.index = static_cast<int>(::if_nametoindex(name));
    return a;
  };
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name || !(i->ifa_flags & IFF_UP)) continue;
    Ipv4Adapter& a = find(i->ifa_name);
    a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET && a.address == "0.0.0.0") {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) {
        a.address = text;
        a.netAddress = in->sin_addr;
      }
    } else if (i->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      // Only the first six bytes of a link-layer address are copied; a shorter address leaves mac
      // all zero.
      if (ll->sll_halen >= 6) std::memcpy(a.mac.data(), ll->sll_addr, 6);
    }
  }
  ::freeifaddrs(list);
  // A stable sort keeps getifaddrs order among adapters of equal index, such as two whose index
  // lookup both gave 0.
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const Ipv4Adapter& a, const Ipv4Adapter& b) { return a.index < b.index; });
  return true;
}

}  // namespace platform
