#include "transfer_program/lan/lan_threads.h"

#include <system_error>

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
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_entries.reserve(m_entries.size() + 1);
        std::thread thread([body = std::move(body), done] {
          try {
            body();
          } catch (...) {  // nothing crosses the thread's end
          }
          done->store(true);
        });
        m_entries.push_back({std::move(thread), std::move(done), std::move(cancel)});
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
    if (it->done->load()) {
      finished.push_back(std::move(it->thread));
      it = m_entries.erase(it);
    } else {
      ++it;
    }
  }
}

void LanTransferThreads::StopAll() {
  m_stop.Set();
  for (;;) {
    std::vector<Entry> entries;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      entries.swap(m_entries);
    }
    if (entries.empty()) break;
    for (auto& e : entries) {
      if (e.cancel && !e.done->load()) e.cancel();
    }
    for (auto& e : entries) {
      if (e.thread.joinable()) e.thread.join();
    }
  }
  m_stop.Reset();
}
