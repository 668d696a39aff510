/*
 * Runs the LAN threads: a plain set joined at a run's end, transfer threads that are cancelled one
 * by one, and command readers counted per address on top of transfer threads. Each transfer thread
 * shares an EndState with its entry, so a cancel and the thread's end agree under one lock.
 */
#include "transfer_program/lan/lan_threads.h"

#include <algorithm>
#include <cassert>
#include <system_error>

// Thread creation can throw system_error and vector growth bad_alloc; either way no new thread
// runs.
bool LanThreadSet::Start(std::function<void()> body) {
  try {
    m_threads.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Resetting after every join lets the next run's Pause wait again; RequestStop must come first, as
// in the destructor, or pausing threads sleep out their pause.
void LanThreadSet::Join() {
  for (auto& t : m_threads) {
    if (t.joinable()) t.join();
  }
  m_threads.clear();
  m_stop.Reset();
}

void ShutdownThenJoin(const std::function<void()>& unblock, std::thread& thread) {
  if (unblock) unblock();
  if (thread.joinable()) thread.join();
}

bool LanTransferThreads::Start(std::function<void()> body, std::function<void()> cancel) {
  std::vector<std::thread> finished;
  bool started = false;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    ReapLocked(finished);
    if (!Stopping()) {
      try {
        auto state = std::make_shared<EndState>();
        state->cancel = std::move(cancel);
        // Reserving before the thread starts keeps push_back from throwing afterwards, which would
        // destroy a joinable std::thread and end the program.
        m_entries.reserve(m_entries.size() + 1);
        std::thread thread([body = std::move(body), state] {
          try {
            body();
          } catch (...) {  // nothing crosses the thread's end
          }
          // What the cancel holds (the transfer's connections) goes with the thread, not
          // at the next start.
          std::function<void()> cancel;
          {
            // The cancel is taken out and done set under the lock StopAll holds while calling it;
            // the cancel is destroyed after the lock is released.
            std::lock_guard<std::mutex> hold(state->lock);
            cancel = std::move(state->cancel);
            state->cancel = nullptr;
            state->done.store(true);
          }
        });
        m_entries.push_back({std::move(thread), std::move(state)});
        started = true;
      } catch (const std::system_error&) {
      } catch (const std::bad_alloc&) {
      }
    }
  }
  for (auto& t : finished) t.join();
  return started;
}

void LanTransferThreads::ReapLocked(std::vector<std::thread>& finished) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->state->done.load()) {
      finished.push_back(std::move(it->thread));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

void LanTransferThreads::StopAll() {
  // Set first so any Start that locks afterwards refuses; the loop repeats until a swap finds
  // nothing, catching an entry a Start added before that.
  m_stop.Set();
  for (;;) {
    std::vector<Entry> entries;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      entries.swap(m_entries);
    }
    if (entries.empty()) break;
    for (auto& e : entries) {
      std::lock_guard<std::mutex> hold(e.state->lock);
      // An ended thread has emptied its cancel, so only running transfers are cancelled, all of
      // them before any join.
      if (e.state->cancel && !e.state->done.load()) e.state->cancel();
    }
    for (auto& e : entries) {
      if (e.thread.joinable()) e.thread.join();
    }
  }
  m_stop.Reset();
}

bool LanCommandReaders::Start(const std::u16string& address, std::function<void()> body,
                              std::function<void()> cancel, bool guest) {
  std::function<void()> displaced;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto sameAddress = [&](const Reader& r) { return r.address == address; };
    const size_t same = size_t(std::count_if(m_readers.begin(), m_readers.end(), sameAddress));
    // For example, with 16 linked readers of other addresses a guest is refused while a linked
    // device replaces the oldest; a fifth reader from one address always replaces that address's
    // oldest.
    if (same >= kMaxReadersPerAddress || m_readers.size() >= kMaxReaders) {
      auto oldest = std::find_if(m_readers.begin(), m_readers.end(), sameAddress);
      if (oldest == m_readers.end())
        oldest = std::find_if(m_readers.begin(), m_readers.end(), [](const Reader& r) { return r.guest; });
      if (oldest == m_readers.end() && !guest) oldest = m_readers.begin();
      if (oldest == m_readers.end()) return false;
      displaced = std::move(oldest->cancel);
      m_readers.erase(oldest);
    }
    id = m_nextId++;
    m_readers.push_back({id, address, cancel, guest});
    assert(m_readers.size() <= kMaxReaders);
    assert(size_t(std::count_if(m_readers.begin(), m_readers.end(), sameAddress)) <= kMaxReadersPerAddress);
  }
  // Cancelled outside the lock; the displaced thread's later Finished finds its id already gone.
  if (displaced) displaced();
  auto counted = [this, id, body = std::move(body)] {
    // Count's destructor removes the entry when body returns or throws, so the thread's end frees
    // its room.
    struct Count {
      LanCommandReaders* readers;
      uint64_t id;
      ~Count() { readers->Finished(id); }
    } count{this, id};
    body();
  };
  if (m_threads.Start(std::move(counted), std::move(cancel))) return true;
  // No thread: drop the entry just added; a displaced reader stays cancelled.
  Finished(id);
  return false;
}

void LanCommandReaders::Finished(uint64_t id) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_readers.remove_if([id](const Reader& r) { return r.id == id; });
}
