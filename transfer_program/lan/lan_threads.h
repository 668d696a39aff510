// The threads of one LAN run: one stop event that every pause waits on, so a stop is seen
// at once instead of after the pause; and the order of a stop: unblock, then join.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/event.h"

class LanThreadSet {
 public:
  LanThreadSet() : m_stop(true, false) {}
  ~LanThreadSet() {
    RequestStop();
    Join();
  }
  LanThreadSet(const LanThreadSet&) = delete;
  LanThreadSet& operator=(const LanThreadSet&) = delete;

  // False when the thread cannot be started; the others keep running.
  bool Start(std::function<void()> body);
  void RequestStop() { m_stop.Set(); }
  bool StopRequested() { return m_stop.Wait(0) == platform::WAIT_OBJECT_0; }
  // Waits up to the pause; false when a stop was requested (at once or during it).
  bool Pause(DWORD ms) { return m_stop.Wait(ms) != platform::WAIT_OBJECT_0; }
  // Joins every thread and makes the set ready for the next run.
  void Join();

 private:
  platform::Event m_stop;
  std::vector<std::thread> m_threads;
};

// Runs `unblock` (shut a socket, set an event), then joins the thread. Never called with
// a lock that the thread needs.
void ShutdownThenJoin(const std::function<void()>& unblock, std::thread& thread);

// The threads of transfers, started at any time from any thread. StopAll cancels the
// running ones (their cancel shuts their connections), joins them, and refuses new ones
// while it runs; finished threads are joined at the next Start.
class LanTransferThreads {
 public:
  LanTransferThreads() : m_stop(true, false) {}
  ~LanTransferThreads() { StopAll(); }
  LanTransferThreads(const LanTransferThreads&) = delete;
  LanTransferThreads& operator=(const LanTransferThreads&) = delete;

  // False when stopping or when the thread cannot be started (then neither runs).
  bool Start(std::function<void()> body, std::function<void()> cancel);
  void StopAll();
  // Waits up to the pause; false when StopAll was called.
  bool Pause(DWORD ms) { return m_stop.Wait(ms) != platform::WAIT_OBJECT_0; }
  bool Stopping() { return m_stop.Wait(0) == platform::WAIT_OBJECT_0; }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::function<void()> cancel;
  };
  void ReapLocked(std::vector<std::thread>& finished);

  platform::Event m_stop;
  std::mutex m_lock;
  std::vector<Entry> m_entries;
};
