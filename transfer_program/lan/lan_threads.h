// The threads of one LAN run: one stop event that every pause waits on, so a stop is seen
// at once instead of after the pause; and the order of a stop: unblock, then join.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/thread_event.h"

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
  // Shared by an entry and its thread: the thread drops the cancel when it ends.
  struct EndState {
    std::mutex lock;
    std::atomic<bool> done{false};
    std::function<void()> cancel;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<EndState> state;
  };
  void ReapLocked(std::vector<std::thread>& finished);

  platform::Event m_stop;
  std::mutex m_lock;
  std::vector<Entry> m_entries;
};

// The readers of command connections, each on a thread of its own so that a silent peer
// holds up nobody else: at most kMaxReaders at once, kMaxReadersPerAddress of them from one
// address. A new connection beyond that takes the place of the oldest reader of its
// address (of a guest, else of all, when its address has none), which is cancelled: the
// newest connection of a device is the one that carries its offer. A guest (a peer not
// linked yet) takes only room that is free or another guest's, and never a linked
// device's.
class LanCommandReaders {
 public:
  static constexpr size_t kMaxReaders = 16;
  static constexpr size_t kMaxReadersPerAddress = 4;

  // Runs `body` on a new thread; `cancel` unblocks it (StopAll, or a newer connection).
  // False when it was not started (a guest without room, or no thread).
  bool Start(const std::u16string& address, std::function<void()> body, std::function<void()> cancel,
             bool guest = false);
  void StopAll() { m_threads.StopAll(); }
  bool Stopping() { return m_threads.Stopping(); }

 private:
  struct Reader {
    uint64_t id;
    std::u16string address;
    std::function<void()> cancel;
    bool guest;
  };
  void Finished(uint64_t id);

  std::mutex m_lock;
  std::list<Reader> m_readers;  // oldest first
  uint64_t m_nextId = 0;
  LanTransferThreads m_threads;
};
