/*
 * Converts wide host and port strings into an IPv4 sockaddr_in and opens a keep-alive TCP
 * connection to it. ConnectSocket calls SetNetworkAddress first, so a name or port that does not
 * resolve ends it before any socket is created.
 */
#include "common/net/network_socket.h"

#include <cstring>
#include <new>
#include <string>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/net/address.h"
#include "platform/sync/socket_wait.h"

namespace {

constexpr DWORD kTraceMask = 0x80;

bool ToAnsi(const WCHAR* text, std::string& out) {
  return platform::WideToMultiByte(platform::CP_ACP, text, out);
}

HRESULT FillAddress(const WCHAR* host, const WCHAR* port, sockaddr_in* address) {
  if (!port || !address) return E_INVALIDARG;
  // Zeroed first so the padding and unused fields are clear.
  std::memset(address, 0, sizeof(*address));
  address->sin_family = AF_INET;

  if (host) {
    std::string name;
    if (!ToAnsi(host, name)) return E_FAIL;
    // A dotted address is taken as is; a name lookup runs only when the text is not one.
    if (!platform::ParseDottedAddress(name.c_str(), address->sin_addr) &&
        !platform::ResolveHostName(name.c_str(), address->sin_addr))
      return E_FAIL;
  } else {
    // A null host gives the wildcard address, for example to bind a listening socket.
    address->sin_addr.s_addr = htonl(INADDR_ANY);
  }

  std::string portText;
  if (!ToAnsi(port, portText)) return E_FAIL;
  uint16_t number = 0;
  if (platform::ParsePortOrService(portText.c_str(), number) != platform::PortParse::Ok) return E_FAIL;
  // The parsed port is stored in network byte order, so 80 becomes htons(80).
  address->sin_port = htons(number);
  return S_OK;
}

}  // namespace

HRESULT SetNetworkAddress(const WCHAR* host, const WCHAR* port, sockaddr_in* address) {
  HRESULT hr;
  try {
    // Only allocation failures in the conversions are caught; E_OUTOFMEMORY is still traced on
    // exit.
    hr = FillAddress(host, port, address);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"SetNetworkAddress exit hr = %x nLastError = %x\r\n", hr,
              platform::GetLastError());
  return hr;
}

SOCKET ConnectSocket(const WCHAR* port, const WCHAR* host, DWORD timeoutMs, const std::function<bool()>& stopAsked) {
  sockaddr_in address;
  // Owns the socket so that every failure path closes it; Reset() on connect failure closes it
  // before returning.
  platform::UniqueSocket s;
  if (SUCCEEDED(SetNetworkAddress(host, port, &address))) {
    s.Reset(platform::CreateTcpSocket());
    if (!s.Valid()) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"can't create socket:%d\r\n", platform::GetLastError());
    } else if (!platform::SetSocketKeepAlive(s.Get(), true) ||
               !platform::ConnectSocketWithin(s.Get(), address, timeoutMs, stopAsked)) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"can't connect to %s.%s: %x\n", host, port,
                  platform::GetLastError());
      s.Reset();
    }
  }
  // Hands ownership to the caller. On every failure path s holds no socket by this point, so the
  // caller gets the invalid value.
  SOCKET result = s.Release();
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ConnectSocket exit s = %x\r\n", result);
  return result;
}
