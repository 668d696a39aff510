/*
 * A scripted framed-protocol server with one serving thread, which alone uses the client socket
 * and the partial-frame buffer. Test-thread calls add sends, scripts and requests under m_mutex
 * and nudge the thread through the notify pipe. Each loop of Run takes pending requests, sends one
 * queued message if a client is connected, and otherwise polls the stop descriptor, notify pipe,
 * listener and client. Incoming bytes are recorded, cut into frames by their length field and
 * matched against scripts, whose replies go out straight away. Waiters block on m_changed, which
 * is signalled after every change they test.
 */
#include "tests/fakes/fake_messaging_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace testing_support {

namespace {

// Between the pieces of a cut send, so that they reach the client as separate segments.
constexpr std::chrono::milliseconds kPiecePause(30);

// Most significant byte first: 21 becomes the bytes 00 00 00 15 in hex.
void PutBigEndian(uint32_t v, std::string* out) {
  out->push_back(char(v >> 24));
  out->push_back(char(v >> 16));
  out->push_back(char(v >> 8));
  out->push_back(char(v));
}

// The caller must ensure that four bytes exist from at.
uint32_t GetBigEndian(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

}  // namespace

std::string FakeMessagingServer::Header(uint32_t length, uint32_t flag) {
  std::string h;
  PutBigEndian(length, &h);
  PutBigEndian(flag, &h);
  return h;
}

std::string FakeMessagingServer::Frame(std::string_view body, uint32_t flag) {
  return Header(uint32_t(body.size()), flag) + std::string(body);
}

FakeMessagingServer::FakeMessagingServer() {
  // Without a port or a notify pipe no thread runs, and queued sends never go out. The pipe is
  // non-blocking so Notify never blocks and draining stops at empty.
  if (m_listener.Port() == 0 || ::pipe2(m_notify, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeMessagingServer::~FakeMessagingServer() { Stop(); }

void FakeMessagingServer::Stop() {
  // Waking the listener makes Run return from its poll, or after its current send. The join comes
  // before DropClient, since m_client belongs to the thread until then.
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
  DropClient();
  for (int& fd : m_notify) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void FakeMessagingServer::Notify() {
  char b = 1;
  // A failed write is ignored.
  if (m_notify[1] >= 0 && ::write(m_notify[1], &b, 1) < 0) {
    // A full pipe already wakes the thread.
  }
}

void FakeMessagingServer::Expect(std::string bodyPart, std::string reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Scripts are tried in order, and the first whose text is in a frame's body is used up.
  m_scripts.push_back(Script{std::move(bodyPart), std::move(reply)});
}

void FakeMessagingServer::Send(std::string bytes, std::vector<size_t> cuts) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outgoing.push_back(Outgoing{std::move(bytes), std::move(cuts)});
  }
  Notify();
}

void FakeMessagingServer::SendCoalesced(const std::vector<std::string>& frames) {
  std::string all;
  for (const std::string& f : frames) all += f;
  // One Outgoing with no cuts, so all frames leave in a single send.
  Send(std::move(all));
}

void FakeMessagingServer::ForcedLogout() { Send(Frame("[{\"fn\":12}]")); }

void FakeMessagingServer::Stall(bool on) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stalling only stops reads; queued sends still go out, since Run sends before it polls.
    m_stalled = on;
  }
  Notify();
}

void FakeMessagingServer::CloseConnection() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Requests are bits, so a close and a stop-listening may both be pending and are handled in
    // one pass.
    m_requests |= kClose;
  }
  Notify();
}

void FakeMessagingServer::StopListening() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests |= kStopListening;
  }
  Notify();
}

std::vector<FakeImFrame> FakeMessagingServer::Frames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

std::string FakeMessagingServer::Received() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_received;
}

size_t FakeMessagingServer::Connections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections;
}

bool FakeMessagingServer::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

bool FakeMessagingServer::WaitForReceived(size_t bytes, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= bytes; });
}

bool FakeMessagingServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_connections >= count; });
}

bool FakeMessagingServer::WaitForDisconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return !m_connected; });
}

bool FakeMessagingServer::WaitForSent(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // m_sending covers the gap after Run pops a message and before it is written; the queue alone
  // would report done too early.
  return m_changed.wait_for(lock, timeout, [&] { return m_outgoing.empty() && !m_sending; });
}

void FakeMessagingServer::Accept() {
  const int client = ::accept4(m_listener.Socket(), nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  // A new connection replaces the old one, which is closed here.
  DropClient();
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  m_client = client;
  m_buffer.clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = true;
    ++m_connections;
    // Received bytes restart with each connection; m_frames keeps growing across connections.
    m_received.clear();
  }
  m_changed.notify_all();
}

void FakeMessagingServer::DropClient() {
  if (m_client < 0) return;
  ::close(m_client);
  m_client = -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connected = false;
  }
  m_changed.notify_all();
}

bool FakeMessagingServer::ReadClient() {
  char bytes[65536];
  const ssize_t n = ::recv(m_client, bytes, sizeof(bytes), 0);
  // EINTR and EAGAIN keep the client; zero or any other error drops it.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  m_buffer.append(bytes, size_t(n));
  std::vector<std::string> replies;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(bytes, size_t(n));
    while (m_buffer.size() >= 8) {
      const uint32_t length = GetBigEndian(m_buffer, 0);
      // Too long a claimed length drops the client; its bytes are already in m_received.
      if (length > kMaxBodyBytes) return false;
      if (m_buffer.size() < 8 + size_t(length)) break;
      FakeImFrame frame{length, GetBigEndian(m_buffer, 4), m_buffer.substr(8, length)};
      m_buffer.erase(0, 8 + size_t(length));
      for (auto it = m_scripts.begin(); it != m_scripts.end(); ++it) {
        if (frame.body.find(it->bodyPart) != std::string::npos) {
          replies.push_back(std::move(it->reply));
          m_scripts.erase(it);
          break;
        }
      }
      m_frames.push_back(std::move(frame));
    }
  }
  m_changed.notify_all();
  // Replies go out after the lock is released and waiters are notified, so a test can see the
  // frame before its reply arrives.
  for (std::string& reply : replies) {
    if (!SendOut(Outgoing{std::move(reply), {}})) return false;
  }
  return true;
}

bool FakeMessagingServer::SendOut(const Outgoing& out) {
  size_t from = 0;
  for (size_t i = 0; i <= out.cuts.size(); ++i) {
    // Pieces are split at each cut, clamped to the size: "abcdefghij" with cuts {2, 5} sends "ab",
    // pause, "cde", pause, "fghij".
    const size_t to = i < out.cuts.size() ? std::min(out.cuts[i], out.bytes.size()) : out.bytes.size();
    if (to > from && !SendAllTo(m_client, out.bytes.data() + from, to - from)) return false;
    // Taking the larger offset means a cut below an earlier one adds an empty piece, not a
    // repeated one.
    from = std::max(from, to);
    // A false from Pause ends the send as failed.
    if (i < out.cuts.size() && !m_listener.Pause(kPiecePause)) return false;
  }
  return true;
}

void FakeMessagingServer::Run() {
  for (;;) {
    unsigned requests;
    bool stalled;
    Outgoing out;
    bool haveOut = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The exchange resets the requests, so each is acted on once.
      requests = std::exchange(m_requests, kNone);
      stalled = m_stalled;
      // With no client, messages stay queued until one connects.
      if (m_client >= 0 && !m_outgoing.empty()) {
        out = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        haveOut = true;
        m_sending = true;
      }
    }
    if (requests & kStopListening) m_listener.CloseListener();
    if (requests & kClose) DropClient();
    if (haveOut) {
      if (!SendOut(out)) DropClient();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sending = false;
      }
      m_changed.notify_all();
      // No poll happened on this pass, so the stop request is checked here.
      if (m_listener.Woken()) return;
      continue;  // the next queued send first
    }

    pollfd p[4];
    nfds_t count = 0;
    // The stop descriptor and the notify pipe always take slots 0 and 1.
    p[count++] = {m_listener.WakeDescriptor(), POLLIN, 0};
    p[count++] = {m_notify[0], POLLIN, 0};
    const nfds_t listenerAt = count;
    if (m_listener.Socket() >= 0) p[count++] = {m_listener.Socket(), POLLIN, 0};
    const nfds_t clientAt = count;
    if (m_client >= 0 && !stalled) p[count++] = {m_client, POLLIN, 0};
    const int rc = ::poll(p, count, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (p[0].revents & POLLIN)) return;
    if (p[1].revents & POLLIN) {
      char drain[64];
      while (::read(m_notify[0], drain, sizeof(drain)) > 0) {
      }
    }
    // When there is no listener, listenerAt equals clientAt, and this check keeps the client's
    // slot from being treated as the listener.
    if (listenerAt < count && clientAt != listenerAt && (p[listenerAt].revents & POLLIN)) {
      Accept();
      continue;  // p[clientAt] told of the connection it replaced
    }
    // A hangup or error leads into recv, which then returns zero or fails, and the client is
    // dropped.
    if (clientAt < count && m_client >= 0 && (p[clientAt].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!ReadClient()) DropClient();
    }
  }
}

}  // namespace testing_support
