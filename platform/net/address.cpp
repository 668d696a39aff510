/*
 * Converts between IPv4 text and the in_addr and sockaddr_in forms, resolves host names, and turns
 * port text into a port. Each function builds its result in a local and writes the output only on
 * success. Failure is reported by false or a PortParse code.
 */
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/base/last_error.h"

namespace platform {

bool ParseDottedAddress(const char* text, in_addr& address) {
  if (!text) return false;
  in_addr a{};
  // inet_aton returns 0 on failure. Parsing into the local `a` leaves `address` unchanged when the
  // text is refused.
  if (::inet_aton(text, &a) == 0) return false;
  address = a;
  return true;
}

std::string AddressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  // If inet_ntop fails, the result is an empty string rather than partial text.
  return ::inet_ntop(AF_INET, &address, text, sizeof(text)) ? text : std::string();
}

bool MakeSocketAddress(const std::string& dotted, uint16_t port, sockaddr_in& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton returns 1 only for the full a.b.c.d form, so shorter forms such as "10.1" are
  // refused here.
  if (::inet_pton(AF_INET, dotted.c_str(), &a.sin_addr) != 1) return false;
  address = a;
  return true;
}

bool ResolveHostName(const char* name, in_addr& address) {
  if (!name) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // A resolver error or an empty list sets ERROR_GEN_FAILURE. A list with no AF_INET entry returns
  // false further down without setting an error.
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  bool found = false;
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr) {
      address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  return found;
}

PortParse ParsePortOrService(const char* text, uint16_t& port) {
  if (!text) return PortParse::UnknownService;
  errno = 0;
  char* end = nullptr;
  // Base 0 follows C notation. For example, "0x50" gives 80 and "010" gives 8. Text such as
  // "80abc" leaves characters over and goes to the service lookup.
  long long value = std::strtoll(text, &end, 0);
  if (end && *end == '\0') {
    if (errno == ERANGE || value < 0 || value > 65535) return PortParse::OutOfRange;
    port = static_cast<uint16_t>(value);
    return PortParse::Ok;
  }
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    int rc = ::getservbyname_r(text, "tcp", &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles on each ERANGE: 4096, 8192, and so on up to 65536. An ERANGE at 65536
    // falls through to UnknownService.
    if (rc == ERANGE && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return PortParse::UnknownService;
    // s_port is stored in network byte order, so ntohs converts it to the host order that callers
    // expect.
    port = ntohs(static_cast<uint16_t>(found->s_port));
    return PortParse::Ok;
  }
}

}  // namespace platform
