// The TCP plumbing of the fake phones on the local network: addresses on loopback, a
// listener, a connection from a phone's own address, and a whole send.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support::lan_sockets {

sockaddr_in Address(const std::string& dotted, uint16_t port);
// A listening socket on address:port (SO_REUSEADDR when `reuse`); -1 when the port is taken.
int ListenOn(const char* address, uint16_t port, bool reuse = false);
// A connection from `from` to 127.0.0.1:port; -1 on failure.
int ConnectFrom(const std::string& from, uint16_t port);
bool SendAll(int fd, std::string_view bytes);

}  // namespace testing_support::lan_sockets
