// The decisions of the adapter watch, apart from its thread: which adapter the LAN part
// runs on, and what a new look at the adapter list asks of it.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/net/ipv4_adapters.h"

struct AdapterChoice {
  std::string address;   // dotted
  std::u16string mac;    // "%02X-%02X-%02X-%02X-%02X-%02X"
  int ifindex = 0;
  in_addr netAddress{};
};

// The first adapter, in list order, whose address is not "0.0.0.0": the one named
// `filter` only when a filter is given, otherwise any but loopback. False when none.
bool ChooseAdapter(const std::vector<platform::Ipv4Adapter>& adapters, const std::string& filter,
                   AdapterChoice* choice);

struct AdapterWatchState {
  bool firstStart = true;
  bool running = false;
  std::string lastAddress;
};

enum class WatchAction {
  None,     // the same address as before, or no address while nothing runs
  Start,    // a first address: start on it
  Restart,  // another address while running: stop, then start on the new one
  Stop,     // the address was lost while running
};

// One cycle of the watch: the action for this look at the list (choice null: no adapter
// chosen), with the watch's own state moved on.
WatchAction NextWatchAction(AdapterWatchState& state, const AdapterChoice* choice);
