// Where the peers of the service provider live: the sync service (its session, web and
// upload ports), the web host and the synchronisation servlet. Each value can be
// replaced through the environment (tests point them at fakes on 127.0.0.1):
//   VANTYX_SYNC_HOST, VANTYX_SYNC_SESSION_PORT, VANTYX_SYNC_WEB_PORT,
//   VANTYX_SYNC_UPLOAD_PORT, VANTYX_WEB_HOST, VANTYX_WEB_PORT, VANTYX_SERVLET_HOST,
//   VANTYX_SERVLET_PORT; VANTYX_WEB_SCHEME ("https", the default, or "http") for the
//   account forms on the web host; VANTYX_SYNC_FORMS_SCHEME and VANTYX_SYNC_FORMS_PORT
//   for the account forms on the sync host; VANTYX_REDIRECT_HOSTS adds entries (comma-separated) to
//   which commands and redirects may send transfers (see IsAllowedRedirectUrl).
// The messaging service of the file transfer program: VANTYX_IM_HOST, VANTYX_IM_PORT (its
// frames) and VANTYX_IM_FILE_PORT (the file server on the same host).
// A port that is not a number from 1 to 65535 keeps its default.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

struct SYNC_ENDPOINTS {
  std::string syncHost;
  WORD sessionPort = 10000;
  WORD webPort = 80;
  WORD uploadPort = 9001;
  std::string webHost;  // the account web service
  bool webHostHttps = true;
  WORD webHostPort = 443;  // 80 by default for plain http
  bool syncFormsHttps = true;  // the account forms the sync host takes
  WORD syncFormsPort = 443;    // 80 by default for plain http
  std::string servletHost;
  WORD servletPort = 80;
};

// The endpoints in effect, read from the environment on every call.
SYNC_ENDPOINTS GetSyncEndpoints();

// True when the host is one of the configured hosts (sync, web, servlet, messaging; A-Z
// case folded). Account credentials are sent to no other host.
bool IsConfiguredHost(std::string_view host);

// True when a plain http request to `host` on `port` reaches the configured sync origin:
// the sync host (A-Z case folded) on its web port. The account's credentials go to that
// origin only, never to another port of the host and never to a redirect host.
bool IsSyncOrigin(std::string_view host, WORD port);

// True when a command may send an upload to this host on a port it names: a configured
// host or the host of a redirect entry (A-Z case folded). Credentials never go to the
// redirect hosts (IsSyncOrigin).
bool IsAllowedRedirectHost(std::string_view host);

// True when a command or a redirect may send the PC to this URL to download, upload or
// update: an http or https URL without user information whose origin (scheme, host and
// port; no port is the scheme's own, 80 or 443) is allowed. Allowed are the configured web
// endpoints (the sync host's web port over http and its account forms, the web host, the
// servlet) and the entries of VANTYX_REDIRECT_HOSTS, each admitting its own scheme and port:
//   "http://files.example:8080"  that origin only
//   "https://files.example"      https on 443 only
//   "files.example:8080"         http and https on 8080
//   "files.example"              http on 80 and https on 443
// An entry that does not parse admits nothing.
bool IsAllowedRedirectUrl(std::string_view url);

// The web site's page at `path` (e.g. "/setting") for the user's browser: the web host
// in the scheme and on the port of the account forms (https unless VANTYX_WEB_SCHEME is
// "http"; the port named only when it is not the scheme's own).
std::string WebPageUrl(std::string_view path);

// The host of an http or https URL ("" when the URL is not one, names a user or has a
// port that is not a number from 1 to 65535).
std::string UrlHost(std::string_view url);

struct MESSAGING_ENDPOINTS {
  std::string host;
  WORD port = 9000;
  WORD fileServerPort = 9003;
};

// The messaging endpoints in effect, read from the environment on every call.
MESSAGING_ENDPOINTS GetMessagingEndpoints();
