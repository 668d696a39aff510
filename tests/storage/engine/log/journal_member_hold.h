// A member's flock on a writer's journal, as the journal-hold tests take it: now, or
// queued behind the writer's own so that it is taken as the writer dies.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace engine_test {

class MemberHold {
 public:
  explicit MemberHold(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    EXPECT_GE(m_fd, 0) << path;
  }
  ~MemberHold() {
    if (m_waiter.joinable()) m_waiter.join();
    Release();
  }
  MemberHold(const MemberHold&) = delete;
  MemberHold& operator=(const MemberHold&) = delete;
  // Takes the flock now: false when another holds it.
  bool Take() { return ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }
  // Queues for the flock, which its writer holds: a blocking flock on a thread, taken as the writer dies.
  void Queue() {
    m_waiter = std::thread([fd = m_fd, this] { m_taken = ::flock(fd, LOCK_EX) == 0; });
  }
  // The queued flock, once taken (its writer dead).
  bool Queued() {
    if (m_waiter.joinable()) m_waiter.join();
    return m_taken;
  }
  void Release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
  std::thread m_waiter;
  bool m_taken = false;
};

}  // namespace engine_test
