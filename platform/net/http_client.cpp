#include "platform/net/http_client.h"

#include <curl/curl.h>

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

// True when the header line is named `name` (lower case; A-Z folded), also as the
// library's "Name;" form of an empty value.
bool NamesHeader(const std::string& line, std::string_view name) {
  if (line.size() < name.size() + 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != name[i]) return false;
  }
  return line[name.size()] == ':' || line[name.size()] == ';';
}

bool HasHeader(const std::vector<std::string>& headers, std::string_view name) {
  for (const std::string& h : headers) {
    if (NamesHeader(h, name)) return true;
  }
  return false;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpBodySink* sink = nullptr;
  bool posting = false;  // this hop sends the body (false after a redirect that drops it)
  uint64_t sent = 0;
  bool readerShort = false;
  bool sinkRefused = false;
  bool redirectRefused = false;
  bool cancelled = false;
  HttpReplyHead head;      // of the reply whose headers are arriving
  std::string followTo;    // set when the reply is a redirect to follow: its resolved target
};

constexpr int kMaxRedirects = 5;

// A reply the client follows: the others (300, 304, 305, ...) are final replies.
bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect by 307 or 308 sends the same request again, body included; the others turn
// a POST into a GET without a body, as browsers do.
bool KeepsBody(long status) { return status == 307 || status == 308; }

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

bool IsHttpScheme(const CurlUrl& u) {
  char* scheme = nullptr;
  if (!u || curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const std::string text = Lower(scheme);
  curl_free(scheme);
  return text == "http" || text == "https";
}

// Every redirect is put to the caller's allowRedirect before it is followed, with its
// target resolved against the URL that answered; *url receives the target. A redirect by
// 307 or 308 also posts the body again: it may follow only to the origin the request was
// made to, so a posted form (which may hold a password) never reaches another host, nor
// the same host without TLS; a streamed body cannot be sent twice.
bool MayFollow(const Transfer& t, std::string* url) {
  char* current = nullptr;
  curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &current);
  *url = ResolveRedirect(current ? current : t.request->url, t.head.location);
  if (url->empty()) return false;
  if (t.posting && KeepsBody(t.head.status)) {
    if (t.request->bodyReader) return false;
    const std::string from = OriginOf(Resolve(nullptr, t.request->url));
    if (from.empty() || from != OriginOf(Resolve(nullptr, *url))) return false;
  }
  if (!t.request->allowRedirect) return true;
  try {
    return t.request->allowRedirect(*url);
  } catch (...) {
    return false;  // nothing may unwind through the library
  }
}

// A redirect to follow ends its exchange when its headers are complete, so that nothing of
// its body is read; the next hop is a request of its own (PerformHttpRequest). A refused
// one ends the call there.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const bool end = ReadReplyHeadLine(std::string_view(data, n), &t->head);
  if (!end || !t->request->followRedirects || !IsRedirectStatus(t->head.status) || t->head.location.empty())
    return n;  // a final reply, or more of the head to come
  std::string url;
  if (!MayFollow(*t, &url)) {
    t->redirectRefused = true;
    return 0;  // ends the transfer
  }
  t->followTo = std::move(url);
  return 0;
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

// The options that stay the same for every hop of a call.
bool SetCallOptions(CURL* c, const HttpRequest& request, Transfer* t) {
  // Redirects are followed here, hop by hop (PerformHttpRequest), not by the library.
  bool set = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(request.lowSpeedTimeSeconds)) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_WRITEDATA, t) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HEADERDATA, t) == CURLE_OK;
  if (set && request.connectTimeoutMs) {
    set = curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeoutMs)) == CURLE_OK;
  }
  if (set && request.cancel) {
    set = curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_XFERINFODATA, t) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (set && !request.userAgent.empty()) {
    set = curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
  }
  if (set && request.bodyReader) {
    set = curl_easy_setopt(c, CURLOPT_READFUNCTION, OnReadBody) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_READDATA, t) == CURLE_OK;
  }
  return set;
}

// One request of a call: the first, or one that follows a redirect.
struct Hop {
  std::string url;
  std::vector<std::string> headers;  // the caller's lines that go with it
};

// The hop that follows a redirect to `target`. The caller's lines go along but for its Host
// line (the library names the target's host), the lines that describe a body when the body
// stays behind (a POST turned GET must not announce one: the server would wait for it), and
// its Authorization and Cookie lines when the target is another origin.
Hop NextHop(const Hop& from, const std::string& target, bool dropsBody) {
  const bool otherOrigin = OriginOf(Resolve(nullptr, from.url)) != OriginOf(Resolve(nullptr, target));
  Hop next;
  next.url = target;
  for (const std::string& line : from.headers) {
    if (NamesHeader(line, "host")) continue;
    if (dropsBody && (NamesHeader(line, "content-length") || NamesHeader(line, "content-type") ||
                      NamesHeader(line, "transfer-encoding")))
      continue;
    if (otherOrigin && (NamesHeader(line, "authorization") || NamesHeader(line, "cookie"))) continue;
    next.headers.push_back(line);
  }
  return next;
}

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Sets the URL, the method, the body and the header lines of a hop; *lines receives the
// list, which the handle uses until it is given another one or cleaned up.
// ERROR_SUCCESS, ERROR_NOT_ENOUGH_MEMORY or ERROR_INVALID_PARAMETER.
DWORD SetHop(CURL* c, const HttpRequest& request, const Hop& hop, bool posting, HeaderList* lines) {
  HeaderList built;
  auto add = [&built](const std::string& line) {
    curl_slist* l = curl_slist_append(built.get(), line.c_str());
    if (!l) return false;
    (void)built.release();
    built.reset(l);
    return true;
  };
  bool ok = true;
  for (const std::string& h : hop.headers) ok = ok && add(h);
  // Only what the caller gave: no automatic form type, no 100-continue handshake, and no
  // accept types unless the caller names some.
  if (!HasHeader(hop.headers, "content-type")) ok = ok && add("Content-Type:");
  if (!HasHeader(hop.headers, "expect")) ok = ok && add("Expect:");
  if (!HasHeader(hop.headers, "accept")) ok = ok && add("Accept:");
  if (!ok) return ERROR_NOT_ENOUGH_MEMORY;

  bool set = curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_HTTPHEADER, built.get()) == CURLE_OK;
  *lines = std::move(built);  // the list of the hop before goes only now
  if (set && posting) {
    set = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
          curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.bodyLength)) == CURLE_OK;
    if (set && !request.bodyReader) {
      static const char kEmpty[1] = {0};
      const void* body = request.body ? request.body : kEmpty;
      set = curl_easy_setopt(c, CURLOPT_POSTFIELDS, body) == CURLE_OK;
    }
  } else if (set) {
    set = curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  return set ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

// A blank as a head's optional white space: space or horizontal tab.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The status of a status line "HTTP/x SP 3DIGIT [SP reason]": exactly three digits after the
// first space, ended by a space or the line end; 0 for anything else.
long StatusCodeOf(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3) return 0;
  long status = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    status = status * 10 + (rest[i] - '0');
  }
  if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n') return 0;
  return status;
}

}  // namespace

bool ReadReplyHeadLine(std::string_view line, HttpReplyHead* head) {
  if (line.starts_with("HTTP/")) {
    head->status = 0;
    head->location.clear();
    head->status = StatusCodeOf(line);
    return false;
  }
  if (line == "\r\n" || line == "\n") return true;
  if (!head->location.empty() || line.size() < 9 || Lower(std::string(line.substr(0, 9))) != "location:") return false;
  std::string_view value = line.substr(9);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && (IsBlank(value.back()) || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  head->location = std::string(value);
  return false;
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
  const CurlUrl target = Resolve(base.c_str(), location);
  return IsHttpScheme(target) ? UrlText(target) : std::string();
}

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
  HeaderList lines;  // outlives the handle, which refers to it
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
  t.posting = request.method == HttpRequest::Method::Post;
  if (!SetCallOptions(c, request, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return result;
  }

  Hop hop;
  hop.url = request.url;
  hop.headers = request.headers;
  CURLcode code = CURLE_OK;
  bool tooManyRedirects = false;
  for (int redirects = 0;; ++redirects) {
    const DWORD error = SetHop(c, request, hop, t.posting, &lines);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return result;
    }
    t.followTo.clear();
    t.sent = 0;
    code = curl_easy_perform(c);
    if (t.followTo.empty()) break;
    if (redirects == kMaxRedirects) {
      tooManyRedirects = true;
      break;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    hop = NextHop(hop, t.followTo, t.posting && !KeepsBody(status));
    if (!KeepsBody(status)) t.posting = false;
  }

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  if (code == CURLE_OK && !tooManyRedirects) {
    result.outcome = HttpOutcome::Ok;
    return result;
  }
  result.error = tooManyRedirects ? "too many redirects" : curl_easy_strerror(code);
  if (t.readerShort) result.outcome = HttpOutcome::SendFailed;
  else if (t.sinkRefused || t.cancelled) result.outcome = HttpOutcome::Aborted;
  else if (tooManyRedirects || t.redirectRefused || IsOpenFailure(code) || result.status == 0)
    result.outcome = HttpOutcome::OpenFailed;
  else result.outcome = HttpOutcome::ReceiveFailed;
  SetLastError(code == CURLE_OPERATION_TIMEDOUT ? ERROR_TIMEOUT : ERROR_GEN_FAILURE);
  return result;
}

}  // namespace platform
