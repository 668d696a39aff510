/*
 * Eventually polls every 5 ms until its deadline. Recorder, Gate and Signal each guard their state
 * with a mutex and notify a condition variable on every change, and their timed waits give up
 * after kPatience.
 */
#include "tests/support/thread_sync.h"

#include <dirent.h>

#include <thread>

namespace testing_support {

bool Eventually(const std::function<bool()>& predicate, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // The predicate runs before the deadline check, so one that already holds passes even with
    // zero patience.
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void GiveOtherThreadsTime(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

void Recorder::Add(const std::string& call) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.push_back(call);
  m_changed.notify_all();
}

std::vector<std::string> Recorder::WaitFor(size_t n) {
  std::unique_lock<std::mutex> lock(m_lock);
  // On timeout it returns the calls there are, fewer than n, so the test's comparison fails
  // instead of hanging.
  m_changed.wait_for(lock, kPatience, [&] { return m_calls.size() >= n; });
  return m_calls;
}

std::vector<std::string> Recorder::Calls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

void Gate::Arrive() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_arrived = true;
  m_changed.notify_all();
  // The thread blocks here without a deadline until Open; m_open never returns to false, so an
  // Arrive after Open passes straight through.
  m_changed.wait(lock, [&] { return m_open; });
}

bool Gate::WaitArrived() {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, kPatience, [&] { return m_arrived; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_open = true;
  m_changed.notify_all();
}

void Signal::Set() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_set = true;
  m_changed.notify_all();
}

bool Signal::Wait() {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, kPatience, [&] { return m_set; });
}

}  // namespace testing_support
