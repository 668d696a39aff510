// The HTTP functions: a form post with the reply collected in a stream, a download of a
// URL into a stream, and a post whose body is streamed from a stream. Each call opens
// and closes its own connection; only http and https are spoken, and a redirect is
// followed only to an origin that IsAllowedRedirectUrl admits (a refused one fails the call).
#pragma once

#include <atomic>

#include "common/streams/basic_stream.h"

// Posts `bodyLength` bytes of `body` to host:port/path and writes the reply body into
// `reply` from its current position. `headers`: CR LF separated header lines, or null;
// a "Pragma: no-cache" line follows them unless they carry a Pragma line of their own.
// 1 on success; E_INVALIDARG for a null host, path, agent or reply; E_UNEXPECTED when the
// request cannot be made; E_FAIL for a status other than 200 (the reply stream is then
// untouched), a failed exchange, or a reply the stream did not take whole (the transfer
// ends at the short write); E_OUTOFMEMORY.
HRESULT NetworkHttpRequest(const WCHAR* headers, const void* body, const WCHAR* host, WORD port, const WCHAR* path,
                           DWORD bodyLength, const WCHAR* agent, IBasicStream* reply);

// Posts a form that carries credentials: https with certificate checks (plain http only
// when `secure` is FALSE), no redirect followed, the header lines exactly as given (CR LF
// or LF separated; no Pragma added), status 200 required. At most `maxReply` reply bytes
// are taken; a longer reply fails. Neither the body nor the headers are traced. 1 on
// success; E_INVALIDARG, E_UNEXPECTED, E_FAIL and E_OUTOFMEMORY as NetworkHttpRequest.
HRESULT NetworkHttpPostForm(const WCHAR* headers, const void* body, DWORD bodyLength, const WCHAR* host, WORD port,
                            BOOL secure, const WCHAR* path, const WCHAR* agent, DWORD maxReply, IBasicStream* reply);

// Fetches an http or https URL into `file`. `request` is only traced. S_OK; E_INVALIDARG
// for a null file stream; E_UNEXPECTED when the URL cannot be opened (also a refused
// redirect); E_FAIL for a status other than 200, a broken or stalled transfer, or a
// short write to the stream; E_OUTOFMEMORY.
HRESULT NetworkHttpFile(const WCHAR* url, const WCHAR* request, const WCHAR* agent, IBasicStream* file);

// Posts the whole of `body` to port 80 (see SetNetworkHttpSendFilePort) of the host as a form and collects the reply,
// whatever its status, in `reply`. S_OK; E_INVALIDARG for a null host, path, agent or
// reply; E_UNEXPECTED when the request cannot be made; E_FAIL when sending (also a body
// stream that yields fewer bytes than its length) or receiving fails; E_OUTOFMEMORY.
HRESULT NetworkHttpSendFile(IBasicStream* body, const WCHAR* host, const WCHAR* path, const WCHAR* agent,
                            IBasicStream* reply);

// While it lives, the HTTP functions called on the thread that made it end soon after
// `*stop` becomes true (about a second at most: the transfer's progress check), failing
// as a broken exchange does. A session thread makes one, so that stopping the session
// reaches a transfer that one of its handlers runs. Scopes nest; the innermost counts.
class CNetworkHttpStopScope {
 public:
  explicit CNetworkHttpStopScope(const std::atomic<bool>* stop);
  ~CNetworkHttpStopScope();
  CNetworkHttpStopScope(const CNetworkHttpStopScope&) = delete;
  CNetworkHttpStopScope& operator=(const CNetworkHttpStopScope&) = delete;

 private:
  const std::atomic<bool>* m_previous;
};

// The receive time-out of the three functions: the transfer fails when less than one
// byte per second moves for this long. 250000 ms; tests shorten it.
void SetNetworkHttpReceiveTimeout(DWORD milliseconds);
DWORD GetNetworkHttpReceiveTimeout();

// The port NetworkHttpSendFile posts to: 80 unless the configuration (or a test) names
// another.
void SetNetworkHttpSendFilePort(WORD port);
