// Waiting for other threads and processes in tests: one deadline for every wait, and
// small helpers that tell one thread what another did.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// How long a test waits for something that should happen before it calls it a failure.
// Generous: a loaded machine under the sanitisers is slow, and a passing wait ends early.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);

// Polls `predicate` until it holds or `patience` ran out; its last answer.
bool Eventually(const std::function<bool()>& predicate, std::chrono::milliseconds patience = kPatience);

// A fixed pause, only for checking that something does NOT happen while another thread
// could make it happen: a slow machine can make such a check miss a fault, never fail
// falsely. Never use it to wait for something; use Eventually or the helpers below.
void GiveOtherThreadsTime(std::chrono::milliseconds time = std::chrono::milliseconds(100));

// The threads this process runs now, the calling one included.
size_t ThreadsOfThisProcess();

// What the handlers saw, in order.
class Recorder {
 public:
  void Add(const std::string& call);
  // The calls once there are at least n (or when the patience ran out).
  std::vector<std::string> WaitFor(size_t n);
  std::vector<std::string> Calls();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
};

// A door a thread waits at until the test opens it.
class Gate {
 public:
  // Tells that the thread arrived and waits until the gate opens.
  void Arrive();
  // False when nobody arrived within the patience.
  bool WaitArrived();
  void Open();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_arrived = false;
  bool m_open = false;
};

// Something that happened once, told across threads.
class Signal {
 public:
  void Set();
  // False when it was not set within the patience.
  bool Wait();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_set = false;
};

}  // namespace testing_support
