/*
 * Serves scripted HTTP/1.1 replies on a loopback listener from one background thread that handles
 * one connection at a time. Run accepts a connection, and Serve reads a single request with
 * ReadRequest, records it, picks a reply with NextResponse and writes it; Run then closes the
 * connection. A wake pipe is watched by every poll, so Stop can end the thread even while it waits
 * on a slow client. The mutex guards the script, default, responder and request log, which the
 * test thread touches while the server thread serves. The condition variable wakes WaitForRequests
 * each time a request is recorded.
 */
#include "tests/fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// Caps on header bytes read and on body size; a request that goes beyond either is dropped without
// a reply.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(20);

// ASCII-only lowering, used for case-insensitive header names and the Transfer-Encoding value.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Loops over partial sends and retries on EINTR; it returns false on any other error or on a
// zero-byte send, and MSG_NOSIGNAL keeps a departed client from raising SIGPIPE.
bool SendAllBytes(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// A linear scan that returns the first header whose name matches in any letter case; the pointer
// stays valid while the header list is unchanged.
const std::string* FakeHttpRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [n, v] : headers) {
    if (Lower(n) == want) return &v;
  }
  return nullptr;
}

FakeHttpResponse FakeHttpResponse::WithStatus(int status, std::string body) {
  FakeHttpResponse r;
  r.status = status;
  // Only 200, 404 and 500 get their usual reason phrases; any other status, such as 201, is sent
  // with "Status".
  r.reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 500 ? "Internal Server Error" : "Status";
  r.body = std::move(body);
  return r;
}

FakeHttpResponse FakeHttpResponse::Redirect(const std::string& location, int status) {
  FakeHttpResponse r;
  r.status = status;
  r.reason = status == 302 ? "Found" : "Redirect";
  r.headers.emplace_back("Location", location);
  return r;
}

FakeHttpServer::FakeHttpServer(const std::string& address) : m_address(address) {
  // The wake pipe is made first; when it or any later step fails, the port stays 0 and no thread
  // starts.
  if (::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listener < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  socklen_t len = sizeof(a);
  if (::inet_pton(AF_INET, m_address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127 ||
      ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_listener, 16) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(m_listener);
    m_listener = -1;
    return;
  }
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this] { Run(); });
}

FakeHttpServer::~FakeHttpServer() { Stop(); }

std::string FakeHttpServer::BaseUrl() const { return "http://" + m_address + ":" + std::to_string(m_port); }

void FakeHttpServer::Enqueue(FakeHttpResponse response) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script.push_back(std::move(response));
}

void FakeHttpServer::SetDefaultResponse(FakeHttpResponse response) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_default = std::move(response);
}

void FakeHttpServer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responder = std::move(responder);
}

std::vector<FakeHttpRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool FakeHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

void FakeHttpServer::Stop() {
  // The byte is never read, so the pipe stays readable and every later poll in Run, WaitReadable
  // or Idle returns at once; resetting the descriptors to -1 makes a second call harmless.
  if (m_wake[1] >= 0) {
    char b = 1;
    while (::write(m_wake[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_listener >= 0) ::close(m_listener);
  m_listener = -1;
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Scripted replies are used first, one per request, in the order they were enqueued; after that
// the responder answers, or else a copy of the default.
FakeHttpResponse FakeHttpServer::NextResponse(const FakeHttpRequest& request) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_script.empty()) {
      FakeHttpResponse r = std::move(m_script.front());
      m_script.pop_front();
      return r;
    }
    if (!m_responder) return m_default;
    // The responder is copied and then called after the lock is released, so it may call Requests
    // or other locking members without deadlocking.
    responder = m_responder;
  }
  return responder(request);
}

void FakeHttpServer::Run() {
  for (;;) {
    pollfd p[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    // Waits without a time-out for a connection or for Stop's byte on the wake pipe; a wake or a
    // poll error ends the thread.
    int rc = ::poll(p, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Connections are served one after another, so a delayed or stalled reply holds up every later
    // client.
    Serve(client);
    ::close(client);
  }
}

// True when fd is readable; false on time-out or stop.
bool FakeHttpServer::WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
  for (;;) {
    int rc = ::poll(p, 2, static_cast<int>(timeout.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || (p[1].revents & POLLIN)) return false;
    // Hang-up and error count as readable, so the recv that follows sees the end or the error and
    // the read stops.
    return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

// Stays silent for `timeout`; false when the client went away or the server stops first.
bool FakeHttpServer::Idle(int client, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed on each pass, so bytes arriving from the client do not
    // extend the silence.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p[2] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    int rc = ::poll(p, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p[1].revents & POLLIN)) return false;
    if (rc == 0) return true;
    char sink[4096];
    // Anything the client sends meanwhile is read and discarded; zero bytes or an error means it
    // went away.
    ssize_t n = ::recv(client, sink, sizeof(sink), 0);
    if (n <= 0) return false;
  }
}

bool FakeHttpServer::ReadRequest(int client, FakeHttpRequest& request) {
  std::string data;
  size_t headerEnd;
  char buffer[8192];
  auto readMore = [&]() {
    if (!WaitReadable(client, kReadTimeout)) return false;
    ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  };
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each read, so the header bytes may exceed the cap by up to one
    // 8192-byte read before the request fails.
    if (data.size() > kMaxHeaderBytes || !readMore()) return false;
  }

  // Request line and header fields.
  size_t lineEnd = data.find("\r\n");
  std::string line = data.substr(0, lineEnd);
  // The line is split at its first and last blank, so "GET /a b HTTP/1.1" keeps "/a b" as its
  // target.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  size_t at = lineEnd + 2;
  while (at < headerEnd) {
    size_t e = data.find("\r\n", at);
    std::string field = data.substr(at, e - at);
    at = e + 2;
    size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    // Values are trimmed of blanks and tabs, names are kept as sent, and repeated names are all
    // kept.
    request.headers.emplace_back(field.substr(0, colon), Trim(field.substr(colon + 1)));
  }
  data.erase(0, headerEnd + 4);

  // Body: by Content-Length, or chunked.
  const std::string* te = request.Header("Transfer-Encoding");
  if (te && Lower(*te).find("chunked") != std::string::npos) {
    for (;;) {
      size_t e;
      while ((e = data.find("\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !readMore()) return false;
      }
      // strtoul stops at the first non-hex character, so "1a;x" gives 26 and ignores what follows
      // ';'; an unparseable size gives 0 and ends the body.
      size_t size = std::strtoul(data.substr(0, e).c_str(), nullptr, 16);
      if (size > kMaxBodyBytes || request.body.size() + size > kMaxBodyBytes) return false;
      data.erase(0, e + 2);
      // Waits for the chunk and its trailing CR LF; for the final zero-size chunk, this consumes
      // the CR LF of the blank line after it.
      while (data.size() < size + 2) {
        if (!readMore()) return false;
      }
      request.body.append(data, 0, size);
      data.erase(0, size + 2);
      if (size == 0) return true;  // trailers are not used by any client here
    }
  }
  size_t length = 0;
  // Without Content-Length the body is empty, and any bytes beyond the stated length are dropped.
  if (const std::string* cl = request.Header("Content-Length")) length = std::strtoul(cl->c_str(), nullptr, 10);
  if (length > kMaxBodyBytes) return false;
  while (data.size() < length) {
    if (!readMore()) return false;
  }
  request.body = data.substr(0, length);
  return true;
}

void FakeHttpServer::Serve(int client) {
  FakeHttpRequest request;
  if (!ReadRequest(client, request)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The request is recorded, and waiters are woken, before the reply is chosen, so a request
    // whose reply is delayed or never finished still counts for Requests and WaitForRequests.
    m_requests.push_back(request);
  }
  m_changed.notify_all();

  FakeHttpResponse r = NextResponse(request);
  if (r.delay.count() > 0 && !Idle(client, r.delay)) return;
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  // Content-Length always gives the full body size, even when a stall sends only part of the body;
  // Connection: close matches the one-request connections.
  head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!SendAllBytes(client, head.data(), head.size())) return;
  if (r.bodyByteStep.count() > 0) {
    for (const char byte : r.body) {
      // Each byte is preceded by a quiet step, and the loop ends early when the client leaves or
      // Stop is called.
      if (!Idle(client, r.bodyByteStep) || !SendAllBytes(client, &byte, 1)) return;
    }
    ::shutdown(client, SHUT_WR);
    return;
  }
  size_t bodyBytes = r.stallAfterBodyBytes < r.body.size() ? r.stallAfterBodyBytes : r.body.size();
  if (!SendAllBytes(client, r.body.data(), bodyBytes)) return;
  if (bodyBytes < r.body.size()) {
    // Holds the connection open mid-body until the client disconnects, the hour passes, or Stop
    // wakes the thread.
    Idle(client, std::chrono::hours(1));
    return;
  }
  ::shutdown(client, SHUT_WR);
}

}  // namespace testing_support
