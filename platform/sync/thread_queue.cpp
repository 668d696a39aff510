/*
 * Runs one worker thread over a deque of messages; Post, Get, Pause, RequestStop and WaitFinished
 * share one mutex, one condition variable and one stop source, so each notify or stop wakes every
 * wait. The body's exit code and finish are stored under the lock, where WaitFinished and Join
 * read them.
 */
#include "platform/sync/thread_queue.h"

#include <chrono>
#include <system_error>

namespace platform {

namespace {
// The quit message, as the original platform numbers it.
constexpr UINT kQuitMessage = 0x0012;
}  // namespace

ThreadQueue::~ThreadQueue() {
  // The stop comes first so that Get and Pause in the body return; a body that ignores the stop
  // keeps the destructor waiting in the join.
  RequestStop();
  Join();
}

bool ThreadQueue::Start(Body body) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_started || !body) return false;
  try {
    m_thread = std::thread([this, body = std::move(body)] {
      DWORD code = 0;
      try {
        code = body(*this);
      } catch (...) {
        // An exception escaping the body leaves exit code 0xFFFFFFFF.
        code = DWORD(-1);  // nothing crosses the thread boundary
      }
      // Set under the lock and notified, so a WaitFinished waiting on m_changed sees the finish.
      std::lock_guard<std::mutex> done(m_lock);
      m_exitCode = code;
      m_finished = true;
      m_changed.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_started = true;
  return true;
}

bool ThreadQueue::Post(UINT message, uintptr_t wParam, intptr_t lParam, std::unique_ptr<ThreadPayload> payload) {
  std::lock_guard<std::mutex> guard(m_lock);
  // After a stop, the message is refused and its payload is destroyed with the unused argument.
  if (m_stop.stop_requested()) return false;
  m_queue.push_back(ThreadMessage{message, wParam, lParam, std::move(payload)});
  m_changed.notify_all();
  return true;
}

void ThreadQueue::PostQuit() { Post(kQuitMessage); }

bool ThreadQueue::Get(ThreadMessage* out) {
  std::unique_lock<std::mutex> lock(m_lock);
  const std::stop_token token = m_stop.get_token();
  m_waitingInGet = true;
  // The wait answers the predicate, so after a stop Get still hands out messages already queued,
  // and only an empty queue answers false.
  const bool got = m_changed.wait(lock, token, [&] { return !m_queue.empty(); });
  m_waitingInGet = false;
  if (!got) return false;
  ThreadMessage next = std::move(m_queue.front());
  m_queue.pop_front();
  // The quit message is consumed and answers false; messages behind it stay queued.
  if (next.message == kQuitMessage) return false;
  // A null out drops the message and its payload.
  if (out) *out = std::move(next);
  return true;
}

size_t ThreadQueue::Pending() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_queue.size();
}

bool ThreadQueue::WaitingInGet() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_waitingInGet;
}

bool ThreadQueue::Pause(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  const std::stop_token token = m_stop.get_token();
  // A zero pause only reports whether a stop was requested.
  if (ms == 0) return !token.stop_requested();
  // The predicate is never true, so the full time passes unless the stop wakes it; notifies from
  // Post re-check and go on waiting.
  m_changed.wait_for(lock, token, std::chrono::milliseconds(ms), [] { return false; });
  return !token.stop_requested();
}

void ThreadQueue::RequestStop() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_stop.request_stop();
  m_changed.notify_all();
}

bool ThreadQueue::WaitFinished(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  auto done = [&] { return !m_started || m_finished; };
  // 0xFFFFFFFF means no limit; done also holds for a queue never started, which returns at once.
  if (timeoutMs == 0xFFFFFFFFu) {
    m_changed.wait(lock, done);
    return true;
  }
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

DWORD ThreadQueue::Join() {
  // Joining from the thread itself would deadlock, so it is skipped; the exit code read then is
  // still 0 if the body has not finished.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  std::lock_guard<std::mutex> guard(m_lock);
  return m_exitCode;
}

}  // namespace platform
