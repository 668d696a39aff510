/*
 * Reads the LAN settings from the environment over the defaults and turns the broadcast text into
 * a destination address. GetLanConfig builds a fresh LanConfig on each call, and ReadPort leaves a
 * port alone unless the whole variable parses.
 */
#include "transfer_program/lan/lan_config.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <cstring>


namespace {

void ReadPort(const char* name, WORD* port) {
  const char* v = std::getenv(name);
  if (!v) return;
  unsigned value = 0;
  const char* end = v + std::strlen(v);
  auto [p, ec] = std::from_chars(v, end, value);
  // The whole text must be the number: for "9090x" from_chars stops at 'x', so p != end and the
  // default stays; "0" and "70000" fail the range.
  if (ec == std::errc() && p == end && value >= 1 && value <= 65535) *port = static_cast<WORD>(value);
}

}  // namespace

LanConfig GetLanConfig() {
  LanConfig config;
  ReadPort("VANTYX_LAN_DISCOVERY_PORT", &config.discoveryPort);
  ReadPort("VANTYX_LAN_COMMAND_PORT", &config.commandPort);
  ReadPort("VANTYX_LAN_DATA_PORT", &config.dataPort);
  if (const char* v = std::getenv("VANTYX_LAN_BROADCAST")) config.broadcast = v;
  if (const char* v = std::getenv("VANTYX_LAN_ADAPTER")) config.adapter = v;
  // Only the exact text "1" sets the switch; any other value, such as "true", clears it.
  if (const char* v = std::getenv("VANTYX_LAN_LOOPBACK_ONLY")) config.loopbackOnly = std::strcmp(v, "1") == 0;
  return config;
}

bool ResolveBroadcastDestination(const LanConfig& config, uint32_t* networkOrderAddress) {
  in_addr address{};
  if (::inet_pton(AF_INET, config.broadcast.c_str(), &address) != 1) return false;
  if (config.loopbackOnly && (ntohl(address.s_addr) >> 24) != 127) return false;
  *networkOrderAddress = address.s_addr;
  return true;
}
