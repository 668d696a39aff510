/*
 * Turns the four wide-string HTTP calls into platform::HttpRequest objects and runs them through
 * platform::PerformHttpRequest. Its per-chunk callback writes reply bytes into the caller's stream
 * and returns false to end the transfer. NewRequest builds every request with the shared receive
 * time-out and the redirect allow-list. When a CNetworkHttpStopScope is alive on the calling
 * thread, it also adds that scope's stop flag. HttpCallBody wraps each call so that exceptions
 * become HRESULTs and the exit is always traced. The time-out and the send-file port are atomics
 * shared by all threads; the stop flag is per thread.
 */
#include "common/net/network_http.h"

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/endpoints.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/net/http_client.h"

namespace {

// Upper bound of one stream Write in WriteChunks and of one body Read in NetworkHttpSendFile.
constexpr DWORD kChunkBytes = 4096;
constexpr WORD kDefaultHttpPort = 80;
constexpr DWORD kTraceMask = 0x80;
constexpr DWORD kTraceMaskLog = 0xC0;

// Read only when a request is built, so a new value affects later requests and not one already
// running.
std::atomic<DWORD> g_receiveTimeoutMs{250000};
std::atomic<WORD> g_sendFilePort{kDefaultHttpPort};
// The stop flag of the innermost CNetworkHttpStopScope of the thread, or null.
thread_local const std::atomic<bool>* t_stop = nullptr;

unsigned LowSpeedSeconds() {
  DWORD ms = g_receiveTimeoutMs.load();
  // Rounds up to whole seconds: 1500 ms gives 2 and 250000 ms gives 250. A setting of 0 would give
  // 0, so it is raised to a one-second limit.
  unsigned s = (ms + 999) / 1000;
  return s ? s : 1;
}

// A null wide string becomes an empty string instead of reaching the converter.
std::string Narrow(const WCHAR* text) { return text ? platform::Utf16ToUtf8(text) : std::string(); }

// CR LF separated header lines, in the ANSI code page as the request line expects.
std::vector<std::string> SplitHeaders(const WCHAR* headers) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  std::string text;
  platform::WideToMultiByte(platform::CP_ACP, headers, text);
  size_t at = 0;
  // The <= lets a last line without a trailing LF be taken; stepping past the end stops the loop.
  // For example, "A: 1\r\nB: 2" gives "A: 1" and "B: 2", and blank lines are dropped.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// True when one of the header lines is named `name` (lower case; A-Z folded).
bool HasHeaderLine(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = line[i];
      // Only the line's A-Z are folded, so `name` must already be lower case to ever match.
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
      same = c == name[i];
    }
    if (same) return true;
  }
  return false;
}

// Writes in chunks of at most 4096 bytes; false when the stream takes fewer bytes.
bool WriteChunks(IBasicStream* stream, const uint8_t* data, size_t size) {
  while (size > 0) {
    DWORD n = size > kChunkBytes ? kChunkBytes : static_cast<DWORD>(size);
    // The loop stops at the first partial write; bytes already written stay in the stream.
    if (stream->Write(data, n) != n) return false;
    data += n;
    size -= n;
  }
  return true;
}

// A redirect is followed only to an origin the allow-list admits; a stop of the thread's
// scope ends the transfer.
platform::HttpRequest NewRequest(const WCHAR* agent) {
  platform::HttpRequest r;
  r.userAgent = Narrow(agent);
  r.lowSpeedTimeSeconds = LowSpeedSeconds();
  // Every redirect target is checked against the endpoint allow-list; a refused one fails the
  // transfer.
  r.allowRedirect = [](const std::string& url) { return IsAllowedRedirectUrl(url); };
  // Captures the thread's flag when the request is built. A scope made later on this thread does
  // not reach this request, and the scope must outlive the call.
  if (const std::atomic<bool>* stop = t_stop) r.cancel = [stop] { return stop->load(); };
  return r;
}

bool BuildUrl(const WCHAR* host, WORD port, const WCHAR* path, std::string& url) {
  // Port 0 means 80 here; NetworkHttpPostForm passes its port unchanged instead.
  return platform::BuildHttpUrl(Narrow(host), port ? port : kDefaultHttpPort, Narrow(path), url);
}

// Runs the body of the HTTP call `name`: an exception ends it with E_OUTOFMEMORY (allocation)
// or E_FAIL, traced with `caught` when given; then the exit line.
HRESULT HttpCallBody(const char16_t* name, const char16_t* caught, const std::function<HRESULT()>& body) {
  // Any exception other than bad_alloc leaves this E_FAIL as the result.
  HRESULT hr = E_FAIL;
  try {
    hr = body();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
    if (caught) TraceOutput(kTraceMaskLog, TRACE_LEVEL_ALWAYS, caught);
  } catch (...) {
    if (caught) TraceOutput(kTraceMaskLog, TRACE_LEVEL_ALWAYS, caught);
  }
  // Reached after an exception too, so every call ends with one exit line.
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"%s exit hr(%d) Error(%d)\r\n", name, hr, platform::GetLastError());
  return hr;
}

}  // namespace

// Keeps the outer flag so that nested scopes, destroyed in reverse order, restore it.
CNetworkHttpStopScope::CNetworkHttpStopScope(const std::atomic<bool>* stop) : m_previous(t_stop) { t_stop = stop; }
CNetworkHttpStopScope::~CNetworkHttpStopScope() { t_stop = m_previous; }

void SetNetworkHttpReceiveTimeout(DWORD milliseconds) { g_receiveTimeoutMs = milliseconds; }
DWORD GetNetworkHttpReceiveTimeout() { return g_receiveTimeoutMs; }
void SetNetworkHttpSendFilePort(WORD port) { g_sendFilePort = port; }

HRESULT NetworkHttpRequest(const WCHAR* headers, const void* body, const WCHAR* host, WORD port, const WCHAR* path,
                           DWORD bodyLength, const WCHAR* agent, IBasicStream* reply) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpRequest enter URL(%s), Request(%s)\r\n", host, path);
  return HttpCallBody(u"NetworkHttpRequest", u"NetworkHttpRequest exception\r\n", [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    // A null body is allowed only with a zero length.
    if (!host || !path || !agent || !reply || (!body && bodyLength)) {
      hr = E_INVALIDARG;
    } else {
      platform::HttpRequest r = NewRequest(agent);
      r.method = platform::HttpRequest::Method::Post;
      r.headers = SplitHeaders(headers);
      // The no-cache pragma of the request, unless the caller's lines already carry one.
      if (!HasHeaderLine(r.headers, "pragma")) r.headers.push_back("Pragma: no-cache");
      r.body = body;
      r.bodyLength = bodyLength;
      if (!BuildUrl(host, port, path, r.url)) {
        hr = E_UNEXPECTED;
      } else {
        // A reply the stream does not take whole (a full disk, a capped file) ends the
        // transfer and fails the call: the caller must not take a cut reply for the reply.
        bool shortWrite = false;
        platform::HttpResult res = platform::PerformHttpRequest(r, [&](long status, const uint8_t* d, size_t n) {
          // The status is checked before any write, so a non-200 reply leaves the stream as it
          // was.
          if (status != 200) return false;  // the reply stream stays untouched
          if (!WriteChunks(reply, d, n)) {
            TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpRequest short write\r\n");
            shortWrite = true;
            return false;
          }
          return true;
        });
        // Success is 1, not S_OK; SUCCEEDED accepts both.
        if (res.outcome == platform::HttpOutcome::SetupFailed) hr = E_UNEXPECTED;
        else if (res.outcome == platform::HttpOutcome::Ok && res.status == 200 && !shortWrite) hr = 1;
        else hr = E_FAIL;
      }
    }
    return hr;
  });
}

HRESULT NetworkHttpPostForm(const WCHAR* headers, const void* body, DWORD bodyLength, const WCHAR* host, WORD port,
                            BOOL secure, const WCHAR* path, const WCHAR* agent, DWORD maxReply, IBasicStream* reply) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpPostForm enter URL(%s), Request(%s)\r\n", host, path);
  return HttpCallBody(u"NetworkHttpPostForm", nullptr, [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    if (!host || !path || !agent || !reply || (!body && bodyLength)) {
      hr = E_INVALIDARG;
    } else {
      platform::HttpRequest r = NewRequest(agent);
      r.method = platform::HttpRequest::Method::Post;
      // Credentials must not follow a redirect, so a 3xx reply ends as a non-200 status.
      r.followRedirects = false;
      r.headers = SplitHeaders(headers);
      r.body = body;
      r.bodyLength = bodyLength;
      if (!platform::BuildHttpUrl(Narrow(host), port, Narrow(path), r.url, secure != FALSE)) {
        hr = E_UNEXPECTED;
      } else {
        uint64_t taken = 0;
        bool tooLong = false;
        platform::HttpResult res = platform::PerformHttpRequest(r, [&](long status, const uint8_t* d, size_t n) {
          if (status != 200) return false;
          // Counted before writing, so the chunk that crosses the cap is not written. With
          // maxReply 100 and chunks of 60 and 60, the second makes 120, nothing of it is written,
          // and the stream keeps 60 bytes; the call fails.
          taken += n;
          if (taken > maxReply) {
            tooLong = true;
            return false;
          }
          return WriteChunks(reply, d, n);
        });
        if (res.outcome == platform::HttpOutcome::SetupFailed) hr = E_UNEXPECTED;
        else if (res.outcome == platform::HttpOutcome::Ok && res.status == 200 && !tooLong) hr = 1;
        else hr = E_FAIL;
      }
    }
    return hr;
  });
}

HRESULT NetworkHttpFile(const WCHAR* url, const WCHAR* request, const WCHAR* agent, IBasicStream* file) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpFile enter URL(%s), Request(%s)\r\n", url, request);
  return HttpCallBody(u"NetworkHttpFile", nullptr, [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    // A null stream is E_INVALIDARG, but a null URL is E_UNEXPECTED, the code for a URL that
    // cannot be opened.
    if (!file) {
      hr = E_INVALIDARG;
    } else if (!url) {
      hr = E_UNEXPECTED;
    } else {
      platform::HttpRequest r = NewRequest(agent);
      r.url = Narrow(url);
      // Only this one header is sent; there are no caller header lines here.
      r.headers.push_back("Pragma: no-cache");
      unsigned chunks = 0;
      bool shortWrite = false;
      platform::HttpResult res = platform::PerformHttpRequest(r, [&](long status, const uint8_t* d, size_t n) {
        if (status != 200) return false;
        if (!WriteChunks(file, d, n)) {
          shortWrite = true;
          return false;
        }
        // Traces the stream length every 100th chunk, showing download progress without one line
        // per chunk.
        if (++chunks % 100 == 0) {
          TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpFile length %I64d\r\n",
                      static_cast<int64_t>(file->GetLength()));
        }
        return true;
      });
      switch (res.outcome) {
        case platform::HttpOutcome::SetupFailed:
        // Only this call maps OpenFailed to E_UNEXPECTED; the others report it as E_FAIL.
        case platform::HttpOutcome::OpenFailed:
          hr = E_UNEXPECTED;
          break;
        case platform::HttpOutcome::Ok:
          hr = res.status == 200 ? S_OK : E_FAIL;
          break;
        default:
          hr = E_FAIL;
          break;
      }
      // A short write overrides even an Ok outcome with status 200.
      if (shortWrite) hr = E_FAIL;
    }
    return hr;
  });
}

HRESULT NetworkHttpSendFile(IBasicStream* body, const WCHAR* host, const WCHAR* path, const WCHAR* agent,
                            IBasicStream* reply) {
  // Traced at the always level, unlike the other calls' entry lines.
  TraceOutput(kTraceMaskLog, TRACE_LEVEL_ALWAYS, u"NetworkHttpSendFile enter URL(%s), Request(%s)\r\n", host, path);
  return HttpCallBody(u"NetworkHttpSendFile", u"NetworkHttpSendFileContact Error \r\n", [&]() -> HRESULT {
    HRESULT hr = E_FAIL;
    if (!body || !host || !path || !agent || !reply) {
      hr = E_INVALIDARG;
    } else {
      platform::HttpRequest r = NewRequest(agent);
      r.method = platform::HttpRequest::Method::Post;
      r.headers = {"Content-Type: application/x-www-form-urlencoded", "Pragma: no-cache"};
      uint64_t length = body->GetLength();
      // The port is read at call time, so SetNetworkHttpSendFilePort affects the next call.
      if (!BuildUrl(host, g_sendFilePort.load(), path, r.url)) {
        hr = E_UNEXPECTED;
      } else if (length > 0xFFFFFFFFu || !body->Seek(0, STREAM_SEEK_BEGIN)) {
        hr = E_FAIL;  // the announced size is 32 bits wide
      } else {
        r.bodyLength = static_cast<size_t>(length);
        r.bodyReader = [body](void* buffer, size_t size) -> size_t {
          DWORD n = size > kChunkBytes ? kChunkBytes : static_cast<DWORD>(size);
          return body->Read(buffer, n);
        };
        // Any status is accepted and a short write to `reply` is only traced. The callback always
        // returns true, so the upload runs to its end.
        platform::HttpResult res = platform::PerformHttpRequest(r, [reply](long, const uint8_t* d, size_t n) {
          if (!WriteChunks(reply, d, n)) {
            TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"NetworkHttpSendFile short write\r\n");
          }
          return true;
        });
        if (res.outcome == platform::HttpOutcome::SetupFailed) hr = E_UNEXPECTED;
        else if (res.outcome == platform::HttpOutcome::Ok) hr = S_OK;
        else hr = E_FAIL;
      }
    }
    return hr;
  });
}
