/*
 * Runs a background thread that accepts loopback connections one at a time, buffers each
 * connection's bytes until it ends, and appends them to a mutex-guarded list that wakes waiters.
 * FindRequestHead decides when the head and the announced body are complete; the reply current at
 * that moment is then built under the same mutex and sent once. Stop wakes the listener and joins
 * the thread, and a connection that finishes after that wake is dropped unrecorded.
 */
#include "tests/fakes/recording_http_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

constexpr std::chrono::milliseconds kReadTimeout = std::chrono::seconds(20);

bool SameNameIgnoringCase(const std::string& text, size_t at, const char* name) {
  for (; *name; ++at, ++name) {
    if (at >= text.size()) return false;
    char c = text[at];
    // Only ASCII capitals are lowered, so `name` must be all lowercase to ever match.
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != *name) return false;
  }
  return true;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

bool FindRequestHead(const std::string& bytes, size_t* headSize, size_t* bodyLength) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  *headSize = end + 4;
  *bodyLength = 0;
  // Starts after the request line and stops before the blank line at end + 2, so a request with no
  // header lines never enters the loop.
  for (size_t line = bytes.find("\r\n") + 2; line < end + 2; line = bytes.find("\r\n", line) + 2) {
    static const char kName[] = "content-length:";
    // The name must start the line, so "X-Content-Length:" does not match.
    if (!SameNameIgnoringCase(bytes, line, kName)) continue;
    size_t at = line + sizeof(kName) - 1;
    while (bytes[at] == ' ' || bytes[at] == '\t') ++at;
    size_t value = 0;
    const size_t digits = at;
    while (bytes[at] >= '0' && bytes[at] <= '9' && at - digits < 12) value = value * 10 + size_t(bytes[at++] - '0');
    if (at > digits && bytes[at] == '\r') *bodyLength = value;
    // Only the first Content-Length line counts, even when its value was rejected.
    break;
  }
  return true;
}

RecordingHttpListener::RecordingHttpListener() {
  if (m_listener.Port() == 0) return;
  m_thread = std::thread([this] { Run(); });
}

RecordingHttpListener::~RecordingHttpListener() { Stop(); }

void RecordingHttpListener::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
}

void RecordingHttpListener::SetReply(int status, std::string body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status = status;
  m_body = std::move(body);
}

std::vector<std::string> RecordingHttpListener::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool RecordingHttpListener::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

std::string RecordingHttpListener::Reply() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return "HTTP/1.1 " + std::to_string(m_status) + " " + ReasonOf(m_status) +
         "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
}

std::string RecordingHttpListener::Serve(int client) {
  std::string data;
  bool replied = false;
  char bytes[8192];
  for (;;) {
    size_t headSize = 0;
    size_t bodyLength = 0;
    // Replies once, as soon as the head and at least the announced body are buffered; reading goes
    // on afterwards so that extra bytes are recorded too.
    if (!replied && FindRequestHead(data, &headSize, &bodyLength) && data.size() - headSize >= bodyLength) {
      const std::string reply = Reply();
      replied = true;
      if (!SendAllTo(client, reply.data(), reply.size())) break;
    }
    // The cap is checked before each read, so a record can exceed it by up to one 8192-byte
    // buffer.
    if (data.size() > kMaxRequestBytes || !m_listener.WaitReadable(client, kReadTimeout)) break;
    const ssize_t n = ::recv(client, bytes, sizeof(bytes), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(bytes, size_t(n));
  }
  return data;
}

void RecordingHttpListener::Run() {
  for (;;) {
    const int client = m_listener.Accept();
    if (client < 0) return;
    std::string request = Serve(client);
    ::close(client);
    // After Stop's wake, this connection's bytes are discarded instead of recorded.
    if (m_listener.Woken()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(std::move(request));
    }
    m_changed.notify_all();
  }
}

}  // namespace testing_support
