// IPv4 addresses and TCP ports from text: dotted or resolved host names, numeric or
// named ports (service names from the system's services table).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace platform {

// A dotted IPv4 address in any of the classic forms (a.b.c.d, a.b.c, a.b, a; each part
// decimal, 0x hexadecimal or leading-0 octal). Network byte order.
bool ParseDottedAddress(const char* text, in_addr& address);
// The first IPv4 address the resolver gives for a host name.
bool ResolveHostName(const char* name, in_addr& address);

// The a.b.c.d text of an address.
std::string AddressText(const in_addr& address);
// The socket address of an a.b.c.d address (that form only) and a port in host byte
// order; false when the text is no such address.
bool MakeSocketAddress(const std::string& dotted, uint16_t port, sockaddr_in& address);

enum class PortParse { Ok, UnknownService, OutOfRange };
// A port as a number in C notation (decimal, 0x hexadecimal, leading-0 octal); when
// characters are left over, the text is looked up as a "tcp" service name. Numbers
// outside 0..65535 are refused. The port is in host byte order.
PortParse ParsePortOrService(const char* text, uint16_t& port);

}  // namespace platform
