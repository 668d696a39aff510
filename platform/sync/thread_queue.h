// A worker thread with a message queue of its own, in the manner of a thread that reads
// its queue with GetMessage. The queue exists from construction, so messages posted
// before the thread starts wait for it. A message may carry a payload that changes owner
// with it: the poster gives it up, the receiver takes it, and a payload nobody took is
// destroyed with its message.
//
// Every wait of the thread (Get, Pause) and of the units it drives (through Token) watches
// one stop token: RequestStop ends them all at once, and the destructor stops and joins.
// Nothing ends the thread by force.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/base/types.h"

namespace platform {

// Base of whatever travels with a message.
class ThreadPayload {
 public:
  virtual ~ThreadPayload() = default;
};

// A payload holding one value.
template <class T>
class OwnedPayload final : public ThreadPayload {
 public:
  explicit OwnedPayload(T value) : m_value(std::move(value)) {}
  T& Value() { return m_value; }

 private:
  T m_value;
};

template <class T>
std::unique_ptr<ThreadPayload> MakePayload(T value) {
  return std::make_unique<OwnedPayload<T>>(std::move(value));
}

struct ThreadMessage {
  UINT message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::unique_ptr<ThreadPayload> payload;

  // The payload's value when it holds a T, else null.
  template <class T>
  T* PayloadAs() {
    auto* p = dynamic_cast<OwnedPayload<T>*>(payload.get());
    return p ? &p->Value() : nullptr;
  }
};

class ThreadQueue {
 public:
  using Body = std::function<DWORD(ThreadQueue&)>;

  ThreadQueue() = default;
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Starts the thread with `body`; its result is the thread's exit code. False when a
  // thread was started before or could not be made.
  bool Start(Body body);

  // Queues a message; false (the payload destroyed) once a stop was requested.
  bool Post(UINT message, uintptr_t wParam = 0, intptr_t lParam = 0, std::unique_ptr<ThreadPayload> payload = nullptr);
  // Queues the quit message: Get answers false when it reaches it.
  void PostQuit();

  // Waits for the next message. False for the quit message or once a stop was requested.
  bool Get(ThreadMessage* out);
  // Messages waiting in the queue (the quit message included).
  size_t Pending() const;
  // True while a thread waits in Get for a message (so it is between messages).
  bool WaitingInGet() const;
  // Sleeps `ms` milliseconds; false when a stop was requested first.
  bool Pause(DWORD ms);

  void RequestStop();
  bool StopRequested() const { return m_stop.stop_requested(); }
  // For the units the thread drives, so that their waits end with the thread's.
  std::stop_token Token() const { return m_stop.get_token(); }

  // Waits for the body to return, at most timeoutMs (INFINITE = 0xFFFFFFFF: no limit).
  bool WaitFinished(DWORD timeoutMs);
  // Joins the thread (never from the thread itself); its exit code, or 0 when none ran.
  DWORD Join();

 private:
  mutable std::mutex m_lock;
  std::condition_variable_any m_changed;
  std::deque<ThreadMessage> m_queue;
  std::stop_source m_stop;
  std::thread m_thread;
  bool m_started = false;
  bool m_waitingInGet = false;
  bool m_finished = false;
  DWORD m_exitCode = 0;
};

}  // namespace platform
