/*
 * Runs the stalling peer's single poll thread, which accepts connections, reads each one up to the
 * limit and then only watches it for the other side's end. Only that thread changes m_connections
 * and the counters, and it does so under m_mutex so the getters can read them from the test
 * thread. Stop wakes the thread, joins it, and only then closes the connections that remain.
 */
#include "tests/fakes/fake_stalling_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testing_support {

FakeStallingSink::FakeStallingSink(size_t readLimit) : m_readLimit(readLimit) {
  // Without a listening port no thread starts, and the fake stays idle.
  if (m_listener.Port() == 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeStallingSink::~FakeStallingSink() { Stop(); }

void FakeStallingSink::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Connection& c : m_connections) ::close(c.fd);
  m_connections.clear();
}

size_t FakeStallingSink::Accepted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_accepted;
}

size_t FakeStallingSink::Open() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

size_t FakeStallingSink::MostOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_mostOpen;
}

size_t FakeStallingSink::BytesRead() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytesRead;
}

void FakeStallingSink::Run() {
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    // Slot 0 is the wake descriptor and slot 1 the listener, so connection k sits at index k + 2
    // on every pass.
    polled.push_back({m_listener.WakeDescriptor(), POLLIN, 0});
    polled.push_back({m_listener.Socket(), POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Past its limit a connection is watched only for its end: its bytes stay unread.
      for (const Connection& c : m_connections)
        polled.push_back({c.fd, short(c.read < m_readLimit ? POLLIN | POLLRDHUP : POLLRDHUP), 0});
    }
    const int ready = ::poll(polled.data(), polled.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    // Any poll error other than EINTR, or a wake, ends the thread.
    if (ready < 0 || (polled[0].revents & POLLIN)) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> ended;
    // The indices still match m_connections because removals and accepts happen only after this
    // scan.
    for (size_t i = 2; i < polled.size(); ++i) {
      const short events = polled[i].revents;
      Connection& c = m_connections[i - 2];
      if ((events & POLLIN) && c.read < m_readLimit) {
        char bytes[8192];
        // The length is capped by what is left of the limit. With a limit of 10 and 100 bytes
        // sent, one recv takes 10, and from then on the connection is watched only for its end.
        const ssize_t n = ::recv(c.fd, bytes, std::min(sizeof(bytes), m_readLimit - c.read), MSG_DONTWAIT);
        if (n > 0) {
          c.read += size_t(n);
          m_bytesRead += size_t(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A zero from recv is the other side's close; other errors end the connection as well.
        ended.push_back(c.fd);
      } else if (events & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
        ended.push_back(c.fd);
      }
    }
    for (const int fd : ended) {
      ::close(fd);
      std::erase_if(m_connections, [fd](const Connection& c) { return c.fd == fd; });
    }
    // A new connection is added last, after the removals, and joins the poll set on the next pass.
    if (polled[1].revents & POLLIN) {
      const int client = ::accept4(m_listener.Socket(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        m_connections.push_back({client, 0});
        ++m_accepted;
        m_mostOpen = std::max(m_mostOpen, m_connections.size());
      }
    }
  }
}

}  // namespace testing_support
