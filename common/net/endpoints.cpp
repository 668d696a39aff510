#include "common/net/endpoints.h"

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

std::string WebPageUrl(std::string_view path) {
  const SYNC_ENDPOINTS e = GetSyncEndpoints();
  std::string url = e.webHostHttps ? "https://" : "http://";
  url += e.webHost;
  url += path;
  return url;
}

std::string UrlHost(std::string_view url) {
  size_t skip;
  if (url.size() >= 7 && IEqualsAscii(url.substr(0, 7), "http://")) {
    skip = 7;
  } else if (url.size() >= 8 && IEqualsAscii(url.substr(0, 8), "https://")) {
    skip = 8;
  } else {
    return {};
  }
  std::string_view rest = url.substr(skip);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return {};  // user information
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '%') return {};
  }
  return std::string(host);
}

bool IsAllowedRedirectHost(std::string_view host) {
  if (host.empty()) return false;
  if (IsConfiguredHost(host)) return true;
  const std::string extra = EnvText("VANTYX_REDIRECT_HOSTS", "");
  std::string_view rest = extra;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty() && IEqualsAscii(item, host)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

bool IsAllowedRedirectUrl(std::string_view url) { return IsAllowedRedirectHost(UrlHost(url)); }

MESSAGING_ENDPOINTS GetMessagingEndpoints() {
  MESSAGING_ENDPOINTS e;
  e.host = EnvText("VANTYX_IM_HOST", kDefaultMessagingHost);
  e.port = EnvPort("VANTYX_IM_PORT", e.port);
  e.fileServerPort = EnvPort("VANTYX_IM_FILE_PORT", e.fileServerPort);
  return e;
}
