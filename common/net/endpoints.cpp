#include "common/net/endpoints.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace {

constexpr const char* kDefaultSyncHost = "sync.vantyx.net";
constexpr const char* kDefaultWebHost = "www.vantyx.net";
constexpr const char* kDefaultServletHost = "servlet.vantyx.net";
constexpr const char* kDefaultMessagingHost = "im.vantyx.net";

std::string EnvText(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

WORD EnvPort(const char* name, WORD fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  std::string_view text(v);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return fallback;
  return WORD(value);
}

bool IEqualsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}


// Where an http exchange may go: scheme ("http" or "https"), host and port.
struct URL_ORIGIN {
  bool https = false;
  std::string_view host;
  WORD port = 0;
};

WORD DefaultPort(bool https) { return https ? 443 : 80; }

// A port written in decimal, 1 to 65535, nothing else.
bool ParsePort(std::string_view text, WORD* port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return false;
  *port = WORD(value);
  return true;
}

// Splits "host[:port]" (an IPv6 host in brackets); *hasPort tells whether a port was
// written. False for an empty host, a host with blanks, '\', '%' or '@', or a bad port.
bool SplitAuthority(std::string_view authority, std::string_view* host, WORD* port, bool* hasPort) {
  size_t hostEnd;
  if (!authority.empty() && authority.front() == '[') {
    hostEnd = authority.find(']');
    if (hostEnd == std::string_view::npos) return false;
    ++hostEnd;
  } else {
    hostEnd = std::min(authority.find(':'), authority.size());
  }
  *host = authority.substr(0, hostEnd);
  if (host->empty()) return false;
  for (char c : *host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '%' || c == '@') return false;
  }
  const std::string_view rest = authority.substr(hostEnd);
  *hasPort = !rest.empty();
  if (!*hasPort) return true;
  return rest.front() == ':' && ParsePort(rest.substr(1), port);
}

// The scheme of "http://..." or "https://..." (A-Z folded) and what follows it.
bool SplitScheme(std::string_view url, bool* https, std::string_view* rest) {
  if (url.size() >= 7 && IEqualsAscii(url.substr(0, 7), "http://")) {
    *https = false;
    *rest = url.substr(7);
    return true;
  }
  if (url.size() >= 8 && IEqualsAscii(url.substr(0, 8), "https://")) {
    *https = true;
    *rest = url.substr(8);
    return true;
  }
  return false;
}

// The origin of an http or https URL, its port made explicit; false when the URL is not
// one, names a user or has a bad port.
bool ParseUrlOrigin(std::string_view url, URL_ORIGIN* origin) {
  std::string_view rest;
  if (!SplitScheme(url, &origin->https, &rest)) return false;
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  bool hasPort = false;
  if (!SplitAuthority(authority, &origin->host, &origin->port, &hasPort)) return false;
  if (!hasPort) origin->port = DefaultPort(origin->https);
  return true;
}

bool SameOrigin(const URL_ORIGIN& a, const URL_ORIGIN& b) {
  return a.https == b.https && a.port == b.port && IEqualsAscii(a.host, b.host);
}

// One entry of the redirect list: "scheme://host[:port]" or "host[:port]". *anyScheme
// (when asked) tells that the entry names no scheme; its port is then 0 when it names none.
bool ParseEntry(std::string_view entry, URL_ORIGIN* allowed, bool* anyScheme) {
  std::string_view rest;
  const bool schemed = SplitScheme(entry, &allowed->https, &rest);
  if (anyScheme) *anyScheme = !schemed;
  if (schemed) return rest.find_first_of("/?#") == std::string_view::npos && ParseUrlOrigin(entry, allowed);
  bool hasPort = false;
  if (!SplitAuthority(entry, &allowed->host, &allowed->port, &hasPort)) return false;
  if (!hasPort) allowed->port = 0;
  return true;
}

// Whether one entry of the redirect list admits `origin` (see IsAllowedRedirectUrl).
bool EntryAdmits(std::string_view entry, const URL_ORIGIN& origin) {
  URL_ORIGIN allowed;
  bool anyScheme = false;
  if (!ParseEntry(entry, &allowed, &anyScheme)) return false;
  if (anyScheme) {
    allowed.https = origin.https;
    if (allowed.port == 0) allowed.port = DefaultPort(origin.https);
  }
  return SameOrigin(allowed, origin);
}

// Calls `visit` with each trimmed, non-empty entry of VANTYX_REDIRECT_HOSTS until it
// answers true; whether one did.
template <typename Visit>
bool AnyRedirectEntry(Visit visit) {
  const std::string list = EnvText("VANTYX_REDIRECT_HOSTS", "");
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty() && visit(item)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

SYNC_ENDPOINTS GetSyncEndpoints() {
  SYNC_ENDPOINTS e;
  e.syncHost = EnvText("VANTYX_SYNC_HOST", kDefaultSyncHost);
  e.sessionPort = EnvPort("VANTYX_SYNC_SESSION_PORT", e.sessionPort);
  e.webPort = EnvPort("VANTYX_SYNC_WEB_PORT", e.webPort);
  e.uploadPort = EnvPort("VANTYX_SYNC_UPLOAD_PORT", e.uploadPort);
  e.webHost = EnvText("VANTYX_WEB_HOST", kDefaultWebHost);
  const std::string scheme = EnvText("VANTYX_WEB_SCHEME", "https");
  e.webHostHttps = !IEqualsAscii(scheme, "http");
  e.webHostPort = EnvPort("VANTYX_WEB_PORT", e.webHostHttps ? 443 : 80);
  e.syncFormsHttps = !IEqualsAscii(EnvText("VANTYX_SYNC_FORMS_SCHEME", "https"), "http");
  e.syncFormsPort = EnvPort("VANTYX_SYNC_FORMS_PORT", e.syncFormsHttps ? 443 : 80);
  e.servletHost = EnvText("VANTYX_SERVLET_HOST", kDefaultServletHost);
  e.servletPort = EnvPort("VANTYX_SERVLET_PORT", e.servletPort);
  return e;
}

bool IsConfiguredHost(std::string_view host) {
  if (host.empty()) return false;
  const SYNC_ENDPOINTS e = GetSyncEndpoints();
  return IEqualsAscii(host, e.syncHost) || IEqualsAscii(host, e.webHost) || IEqualsAscii(host, e.servletHost) ||
         IEqualsAscii(host, GetMessagingEndpoints().host);
}

bool IsSyncOrigin(std::string_view host, WORD port) {
  const SYNC_ENDPOINTS e = GetSyncEndpoints();
  return !host.empty() && IEqualsAscii(host, e.syncHost) && port == e.webPort;
}

std::string WebPageUrl(std::string_view path) {
  const SYNC_ENDPOINTS e = GetSyncEndpoints();
  std::string url = e.webHostHttps ? "https://" : "http://";
  url += e.webHost;
  // The port the account forms go to; the scheme's own is left out.
  if (e.webHostPort != (e.webHostHttps ? 443 : 80)) {
    url += ':';
    url += std::to_string(e.webHostPort);
  }
  url += path;
  return url;
}

std::string UrlHost(std::string_view url) {
  URL_ORIGIN origin;
  return ParseUrlOrigin(url, &origin) ? std::string(origin.host) : std::string();
}

bool IsAllowedRedirectHost(std::string_view host) {
  if (host.empty()) return false;
  if (IsConfiguredHost(host)) return true;
  return AnyRedirectEntry([host](std::string_view entry) {
    URL_ORIGIN allowed;
    return ParseEntry(entry, &allowed, nullptr) && IEqualsAscii(allowed.host, host);
  });
}

bool IsAllowedRedirectUrl(std::string_view url) {
  URL_ORIGIN origin;
  if (!ParseUrlOrigin(url, &origin)) return false;
  const SYNC_ENDPOINTS e = GetSyncEndpoints();
  const URL_ORIGIN configured[] = {
      {false, e.syncHost, e.webPort},
      {e.syncFormsHttps, e.syncHost, e.syncFormsPort},
      {e.webHostHttps, e.webHost, e.webHostPort},
      {false, e.servletHost, e.servletPort},
  };
  for (const URL_ORIGIN& allowed : configured) {
    if (SameOrigin(allowed, origin)) return true;
  }
  return AnyRedirectEntry([&origin](std::string_view entry) { return EntryAdmits(entry, origin); });
}

MESSAGING_ENDPOINTS GetMessagingEndpoints() {
  MESSAGING_ENDPOINTS e;
  e.host = EnvText("VANTYX_IM_HOST", kDefaultMessagingHost);
  e.port = EnvPort("VANTYX_IM_PORT", e.port);
  e.fileServerPort = EnvPort("VANTYX_IM_FILE_PORT", e.fileServerPort);
  return e;
}
