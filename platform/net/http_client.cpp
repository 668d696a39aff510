#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <string_view>
#include <mutex>

#include "platform/base/last_error.h"

namespace platform {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
  for (const std::string& h : headers) {
    if (h.size() < name.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = h[i];
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
      same = c == name[i];
    }
    if (same && (h[name.size()] == ':' || h[name.size()] == ';')) return true;
  }
  return false;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpBodySink* sink = nullptr;
  uint64_t sent = 0;
  bool readerShort = false;
  bool sinkRefused = false;
  bool redirectRefused = false;
  bool cancelled = false;
  long headerStatus = 0;  // status line of the reply whose headers are arriving
};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

using CurlUrl = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// `location` resolved against `base` as the library resolves a redirect; null when it
// does not parse.
CurlUrl Resolve(const char* base, const std::string& location) {
  CurlUrl u(curl_url(), curl_url_cleanup);
  if (!u) return u;
  if ((base && curl_url_set(u.get(), CURLUPART_URL, base, 0) != CURLUE_OK) ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
    u.reset();
  }
  return u;
}

// The whole URL; empty when there is none.
std::string UrlText(const CurlUrl& u) {
  char* text = nullptr;
  if (!u || curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string url(text);
  curl_free(text);
  return url;
}

// "scheme://host:port"; empty when a part is missing.
std::string OriginOf(const CurlUrl& u) {
  if (!u) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) return {};
    origin += Lower(text);
    origin += part == CURLUPART_SCHEME ? "://" : part == CURLUPART_HOST ? ":" : "";
    curl_free(text);
  }
  return origin;
}

// Every redirect the library would follow is put to the caller's allowRedirect first,
// with its target resolved. A redirect by 307 or 308 also posts the body again: it may
// follow only to the origin the request was made to, so a posted form (which may hold a
// password) never reaches another host, nor the same host without TLS. Other redirects
// turn the request into a GET without a body. Ending the transfer from here means
// nothing is asked of a refused target.
bool MayFollow(const Transfer& t, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
  const CurlUrl target = Resolve(current ? current : t.request->url.c_str(), location);
  const std::string url = UrlText(target);
  if (url.empty()) return false;
  const bool keepsBody =
      t.request->method == HttpRequest::Method::Post && (t.headerStatus == 307 || t.headerStatus == 308);
  if (keepsBody) {
    const std::string from = OriginOf(Resolve(nullptr, t.request->url));
    if (from.empty() || from != OriginOf(target)) return false;
  }
  if (!t.request->allowRedirect) return true;
  try {
    return t.request->allowRedirect(url);
  } catch (...) {
    return false;  // nothing may unwind through the library
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    t->headerStatus = 0;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::from_chars(line.data() + space + 1, line.data() + space + 4, t->headerStatus);
    }
    return n;
  }
  const bool redirect = t->request->followRedirects && t->headerStatus >= 300 && t->headerStatus < 400;
  if (!redirect || line.size() < 9 || Lower(std::string(line.substr(0, 9))) != "location:") return n;
  std::string location(line.substr(9));
  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.erase(0, 1);
  while (!location.empty() && (location.back() == '\r' || location.back() == '\n' || location.back() == ' ')) {
    location.pop_back();
  }
  if (location.empty()) return n;  // not followed
  if (!MayFollow(*t, location)) {
    t->redirectRefused = true;
    return 0;  // ends the transfer
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  bool accepted = true;
  try {
    if (*t->sink) accepted = (*t->sink)(status, reinterpret_cast<const uint8_t*>(data), n);
  } catch (...) {
    accepted = false;  // nothing may unwind through the library
  }
  if (!accepted) {
    t->sinkRefused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  uint64_t left = t->request->bodyLength - t->sent;
  if (left == 0) return 0;
  size_t want = size * count;
  if (want > left) want = static_cast<size_t>(left);
  size_t got = 0;
  try {
    got = t->request->bodyReader(buffer, want);
  } catch (...) {
    got = 0;
  }
  if (got == 0 || got > want) {
    t->readerShort = true;
    return CURL_READFUNC_ABORT;
  }
  t->sent += got;
  return got;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  bool cancel = false;
  try {
    cancel = t->request->cancel();
  } catch (...) {
    cancel = true;
  }
  if (cancel) t->cancelled = true;
  return cancel ? 1 : 0;
}

bool IsOpenFailure(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

}  // namespace

bool BuildHttpUrl(const std::string& host, uint16_t port, const std::string& path, std::string& url, bool secure) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsHostChar(c)) return false;
  }
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  url = (secure ? "https://" : "http://") + host + ":" + std::to_string(port);
  if (path.empty() || path[0] != '/') url += '/';
  url += path;
  return true;
}

HttpResult PerformHttpRequest(const HttpRequest& request, const HttpBodySink& sink) {
  HttpResult result;
  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
  }
  CURL* c = easy.get();
  Transfer t;
  t.curl = c;
  t.request = &request;
  t.sink = &sink;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&headers](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (!l) return false;
    (void)headers.release();
    headers.reset(l);
    return true;
  };
  bool ok = true;
  for (const std::string& h : request.headers) ok = ok && addHeader(h);
  // Only what the caller gave: no automatic form type, no 100-continue handshake, and no
  // accept types unless the caller names some.
  if (!HasHeader(request.headers, "content-type")) ok = ok && addHeader("Content-Type:");
  if (!HasHeader(request.headers, "expect")) ok = ok && addHeader("Expect:");
  if (!HasHeader(request.headers, "accept")) ok = ok && addHeader("Accept:");
  if (!ok) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return result;
  }

  bool set = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(request.lowSpeedTimeSeconds)) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  if (set && request.connectTimeoutMs) {
    set = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeoutMs)) == CURLE_OK;
  }
  if (set && request.cancel) {
    set = curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (set && !request.userAgent.empty()) set = curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
  if (set && request.method == HttpRequest::Method::Post) {
    set = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.bodyLength)) == CURLE_OK;
    if (set && request.bodyReader) {
      set = curl_easy_setopt(c, CURLOPT_READFUNCTION, OnReadBody) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_READDATA, &t) == CURLE_OK;
    } else if (set) {
      static const char kEmpty[1] = {0};
      const void* body = request.body ? request.body : kEmpty;
      set = curl_easy_setopt(c, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    }
  }
  if (!set) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return result;
  }

  CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  if (code == CURLE_OK) {
    result.outcome = HttpOutcome::Ok;
    return result;
  }
  result.error = curl_easy_strerror(code);
  if (t.readerShort) result.outcome = HttpOutcome::SendFailed;
  else if (t.sinkRefused || t.cancelled) result.outcome = HttpOutcome::Aborted;
  else if (t.redirectRefused || IsOpenFailure(code) || result.status == 0) result.outcome = HttpOutcome::OpenFailed;
  else result.outcome = HttpOutcome::ReceiveFailed;
  SetLastError(code == CURLE_OPERATION_TIMEDOUT ? ERROR_TIMEOUT : ERROR_GEN_FAILURE);
  return result;
}

}  // namespace platform
