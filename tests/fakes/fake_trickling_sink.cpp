/*
 * Runs the slow peer on a thread of its own. Run wakes every step, accepts every connection
 * already waiting, and reads at most bytesPerStep bytes from each one. It drops a connection once
 * the other side has closed it and all of it is read, or at once on a hangup or an error. The
 * counters and the connection list share one mutex with the accessors. Stop wakes the listener,
 * joins the thread, and then closes whatever is still held.
 */
#include "tests/fakes/fake_trickling_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testing_support {

FakeTricklingSink::FakeTricklingSink(size_t bytesPerStep, std::chrono::milliseconds step)
    : m_bytesPerStep(bytesPerStep), m_step(step) {
  // Without a port no thread starts, and Stop finds nothing to join.
  if (m_listener.Port() == 0) return;
  m_thread = std::thread([this] { Run(); });
}

FakeTricklingSink::~FakeTricklingSink() { Stop(); }

void FakeTricklingSink::Stop() {
  m_listener.Wake();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const int fd : m_connections) ::close(fd);
  m_connections.clear();
}

size_t FakeTricklingSink::Accepted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_accepted;
}

size_t FakeTricklingSink::Open() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

size_t FakeTricklingSink::BytesRead() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytesRead;
}

void FakeTricklingSink::Run() {
  // At least one byte, so the buffer has storage even when bytesPerStep is 0.
  std::vector<char> bytes(std::max<size_t>(m_bytesPerStep, 1));
  while (m_listener.Pause(m_step)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (;;) {
      pollfd waiting{m_listener.Socket(), POLLIN, 0};
      // A zero timeout takes only connections already queued, so the lock is never held across a
      // wait.
      if (::poll(&waiting, 1, 0) <= 0) break;
      const int client = ::accept4(m_listener.Socket(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) break;
      m_connections.push_back(client);
      ++m_accepted;
    }
    std::vector<int> ended;
    for (const int fd : m_connections) {
      // A closed connection is read to its end at the same pace; a reset one ends at once,
      // whatever it left unread.
      pollfd p{fd, 0, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) {
        ended.push_back(fd);
        continue;
      }
      // At most bytesPerStep bytes per step: at 3 bytes every 10 ms, 30 bytes take at least ten
      // steps.
      const ssize_t n = ::recv(fd, bytes.data(), m_bytesPerStep, MSG_DONTWAIT);
      if (n > 0) m_bytesRead += size_t(n);
      // A zero means an orderly close with every byte read; EAGAIN only means nothing arrived this
      // step.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended.push_back(fd);
    }
    // Closed after the scan, so m_connections is not changed while it is being iterated.
    for (const int fd : ended) {
      ::close(fd);
      std::erase(m_connections, fd);
    }
  }
}

}  // namespace testing_support
