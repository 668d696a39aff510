// The threads of one LAN run: one stop event that every pause waits on, so a stop is seen
// at once instead of after the pause; and the order of a stop: unblock, then join.
#pragma once

#include <functional>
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
