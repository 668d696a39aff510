/*
 * Picks the adapter the LAN part runs on. Each new look at the adapter list becomes a start, a
 * restart, a stop or nothing, found by comparing the chosen address with the one the watch state
 * last saw.
 */
#include "transfer_program/lan/adapter_watch.h"

#include "platform/base/format.h"

bool ChooseAdapter(const std::vector<platform::Ipv4Adapter>& adapters, const std::string& filter,
                   AdapterChoice* choice) {
  for (const auto& a : adapters) {
    // With a filter, only the adapter with exactly that name passes, and a loopback adapter is
    // allowed.
    if (filter.empty() ? a.loopback : a.name != filter) continue;
    if (a.address.empty() || a.address == "0.0.0.0") continue;
    choice->address = a.address;
    choice->mac = platform::Format(u"%02X-%02X-%02X-%02X-%02X-%02X", unsigned(a.mac[0]), unsigned(a.mac[1]),
                                   unsigned(a.mac[2]), unsigned(a.mac[3]), unsigned(a.mac[4]), unsigned(a.mac[5]));
    choice->ifindex = a.index;
    choice->netAddress = a.netAddress;
    return true;
  }
  return false;
}

WatchAction NextWatchAction(AdapterWatchState& state, const AdapterChoice* choice) {
  if (choice && state.firstStart) {
    state.firstStart = false;
    state.lastAddress = choice->address;
    state.running = true;
    return WatchAction::Start;
  }
  if (choice && choice->address != state.lastAddress) {
    state.lastAddress = choice->address;
    state.running = true;
    return WatchAction::Restart;
  }
  if (!choice && state.running) {
    state.lastAddress = "0.0.0.0";
    state.firstStart = true;
    state.running = false;
    return WatchAction::Stop;
  }
  return WatchAction::None;
}
