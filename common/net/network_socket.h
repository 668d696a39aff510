// Address resolution and connected TCP sockets for the sessions and uploads.
#pragma once

#include <netinet/in.h>

#include <functional>

#include "platform/base/types.h"
#include "platform/net/socket.h"

using platform::INVALID_SOCKET;
using platform::SOCKET;

// Fills an IPv4 socket address (zeroed first). The host, in the ANSI code page, is a
// dotted address or else a name resolved to its first address; a null host gives
// INADDR_ANY. The port is a number in C notation, or a "tcp" service name when
// characters are left over. E_INVALIDARG for a null port or out-parameter; E_FAIL for an
// unknown name or service or a port above 65535; E_OUTOFMEMORY.
HRESULT SetNetworkAddress(const WCHAR* host, const WCHAR* port, sockaddr_in* address);

// A TCP socket with SO_KEEPALIVE connected to host:port within `timeoutMs`, and no longer
// once `stopAsked` says so (see platform::ConnectSocketWithin); INVALID_SOCKET on any
// failure, with nothing left open.
SOCKET ConnectSocket(const WCHAR* port, const WCHAR* host, DWORD timeoutMs,
                     const std::function<bool()>& stopAsked = {});
