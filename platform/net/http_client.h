// HTTP over libcurl, one easy handle per call. Only http and https, also for redirects
// (301, 302, 303, 307 and 308, at most 5; other 3xx replies are final); a redirect that
// would post the body again (307, 308) is followed only to the request's own origin, and
// every redirect only where the caller's allowRedirect admits it; certificate checks on;
// the proxy comes from the environment.
// The caller's header lines are sent as given; no Content-Type, Expect or Accept header is
// added for them. A redirect is a new request: 301, 302 and 303 turn a POST into a GET
// without the caller's Content-Length, Content-Type and Transfer-Encoding lines; the
// caller's Host line goes only with the first request, and its Authorization and Cookie
// lines not to another origin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct HttpRequest {
  enum class Method { Get, Post };
  Method method = Method::Get;
  std::string url;                   // absolute http or https URL
  std::vector<std::string> headers;  // "Name: value" lines
  std::string userAgent;             // empty: no User-Agent header
  // POST body held by the caller (may be null with length 0).
  const void* body = nullptr;
  size_t bodyLength = 0;
  // Or a streamed POST body of bodyLength bytes: the reader fills at most `size` bytes and
  // returns how many; 0 before bodyLength bytes were given fails the call.
  std::function<size_t(void* buffer, size_t size)> bodyReader;
  // The transfer fails when less than one byte per second moves for this long.
  unsigned lowSpeedTimeSeconds = 250;
  // False: a redirect is not followed; its reply (status 3xx) is the final one.
  bool followRedirects = true;
  // Asked before each redirect is followed, with its target as an absolute URL (a relative
  // Location resolved against the URL that answered); false ends the call (OpenFailed)
  // before anything is asked of that target. Empty: every redirect may be followed.
  std::function<bool(const std::string& url)> allowRedirect;
  // Time allowed for the connection (0: the library's own, 300 s).
  unsigned connectTimeoutMs = 0;
  // Asked about once a second and on every transfer step; true ends the call (Aborted).
  std::function<bool()> cancel;
};

enum class HttpOutcome {
  Ok,           // the exchange completed; see status
  SetupFailed,  // no handle, or the URL or an option was refused
  OpenFailed,   // no reply: name, connect or redirect failure, or silence before the status line
  SendFailed,   // the body reader ran short
  ReceiveFailed,  // the reply broke off or stalled after its status line
  Aborted,      // the body sink refused a chunk, or the request was cancelled
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::SetupFailed;
  long status = 0;  // status of the last reply, 0 when none
  std::string error;  // transport message, for traces
};

// Receives the reply body of the final (non-redirect) reply chunk by chunk, with its
// status; returning false aborts the transfer.
using HttpBodySink = std::function<bool(long status, const uint8_t* data, size_t size)>;

HttpResult PerformHttpRequest(const HttpRequest& request, const HttpBodySink& sink);

// A reply head as the client reads it, one line at a time (a line as it arrives, with its
// line end): a status line ("HTTP/...") starts a new head and gives its three-digit status
// (0 unless exactly three digits follow the version); the first Location value, blanks
// (spaces and tabs) and the line end trimmed, is kept.
// These lines come from the peer and are bounded by the library's header limit.
struct HttpReplyHead {
  long status = 0;
  std::string location;
};
// Reads one line into *head; true for the empty line that ends the head.
bool ReadReplyHeadLine(std::string_view line, HttpReplyHead* head);
// `location` resolved against the absolute URL `base` as a redirect is; empty when it does
// not parse or its scheme is neither http nor https.
std::string ResolveRedirect(const std::string& base, const std::string& location);

// Builds "http://host:port/path" ("https://" when secure) with the host checked as a host
// name and the path given a leading '/' when it has none. False for a host that is not a
// plain name or address.
bool BuildHttpUrl(const std::string& host, uint16_t port, const std::string& path, std::string& url,
                  bool secure = false);

}  // namespace platform
