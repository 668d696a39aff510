/*
 * Carries numbered messages from any thread to handlers on the GUI thread through one
 * mutex-guarded queue and handler map. Post and a Send from another thread both go through
 * Enqueue, which schedules at most one queued Dispatch at a time through m_wakePending. Dispatch
 * drains the whole queue and calls each handler outside the lock. A Send from another thread
 * shares a Reply with its queued item and sleeps on m_replied until Dispatch, Unregister or Stop
 * marks the reply done, or its stop token fires. Handlers are held by shared_ptr, so a copy taken
 * under the lock keeps a handler alive while it runs, even if Unregister erases it meanwhile.
 */
#include "platform/ui/message_bus.h"

#include <QThread>
#include <cassert>

namespace platform::ui {

MessageBus::MessageBus(QObject* parent) : QObject(parent) {}

MessageBus::~MessageBus() { Stop(); }

bool MessageBus::OnGuiThread() const { return QThread::currentThread() == thread(); }

TargetId MessageBus::Register(Handler handler) {
  assert(OnGuiThread());
  std::lock_guard<std::mutex> lock(m_lock);
  // Ids start at 1 and only grow, so 0 never names a registered target.
  TargetId id = m_nextId++;
  m_handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
  return id;
}

void MessageBus::Unregister(TargetId target) {
  assert(OnGuiThread());
  std::deque<Item> dropped;  // freed outside the lock: a payload's destructor may post
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handlers.erase(target);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (it->target == target) {
        // Finish runs with the lock held, as it requires; a waiting sender sees done with E_ABORT
        // after the notify below.
        Finish(*it, E_ABORT, 0);
        dropped.push_back(std::move(*it));
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  m_replied.notify_all();
}

void MessageBus::Finish(Item& item, HRESULT hr, LRESULT result) {
  if (!item.reply) return;
  item.reply->done = true;
  item.reply->hr = hr;
  item.reply->result = result;
}

bool MessageBus::Enqueue(Item item) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped || !m_handlers.count(item.target)) return false;  // item (and payload) freed on return
    m_queue.push_back(std::move(item));
    // Only the first item since Dispatch last cleared the flag schedules a call; later items are
    // drained by that pending Dispatch.
    wake = !m_wakePending;
    m_wakePending = true;
  }
  if (wake) QMetaObject::invokeMethod(this, &MessageBus::Dispatch, Qt::QueuedConnection);
  return true;
}

bool MessageBus::Post(TargetId target, UINT msg, WPARAM wParam, LPARAM lParam,
                      std::unique_ptr<MessagePayload> payload) {
  return Enqueue(Item{target, Message{msg, wParam, lParam, std::move(payload)}, nullptr});
}

HRESULT MessageBus::Send(TargetId target, UINT msg, WPARAM wParam, LPARAM lParam,
                         std::unique_ptr<MessagePayload> payload, LRESULT* result, std::stop_token stop) {
  if (result) *result = 0;
  // On the GUI thread the handler is called directly: queueing and then waiting would block the
  // very thread that must run Dispatch.
  if (OnGuiThread()) {
    std::shared_ptr<Handler> handler;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      auto it = m_handlers.find(target);
      if (m_stopped || it == m_handlers.end()) return E_ABORT;
      handler = it->second;
    }
    Message message{msg, wParam, lParam, std::move(payload)};
    // The handler runs without the lock, so it may itself Post, Send or Unregister.
    LRESULT r = (*handler)(message);
    if (result) *result = r;
    return S_OK;
  }

  auto reply = std::make_shared<Reply>();
  if (!Enqueue(Item{target, Message{msg, wParam, lParam, std::move(payload)}, reply})) return E_ABORT;
  std::unique_lock<std::mutex> lock(m_lock);
  // The stop_token overload also returns when a stop is requested, with the predicate possibly
  // still false.
  m_replied.wait(lock, stop, [&] { return reply->done || m_stopped; });
  // A sender that gave up leaves its item queued; the reply it shares is simply not read.
  if (!reply->done || FAILED(reply->hr)) return E_ABORT;
  if (result) *result = reply->result;
  return S_OK;
}

void MessageBus::Stop() {
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    for (Item& item : m_queue) Finish(item, E_ABORT, 0);
    dropped.swap(m_queue);
  }
  m_replied.notify_all();
}

bool MessageBus::IsStopped() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stopped;
}

void MessageBus::Dispatch() {
  assert(OnGuiThread());
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // The flag is cleared before draining, so a post that arrives after the queue is found empty
    // schedules a fresh Dispatch instead of being missed.
    m_wakePending = false;
  }
  for (;;) {
    Item item;
    std::shared_ptr<Handler> handler;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (m_queue.empty()) return;
      item = std::move(m_queue.front());
      m_queue.pop_front();
      auto it = m_handlers.find(item.target);
      // A target unregistered, or a bus stopped, after the item was queued aborts the item here.
      if (it != m_handlers.end() && !m_stopped) handler = it->second;
      else Finish(item, E_ABORT, 0);
    }
    if (!handler) {
      m_replied.notify_all();
      continue;  // the item and its payload are freed here
    }
    LRESULT r = (*handler)(item.message);
    if (item.reply) {
      {
        std::lock_guard<std::mutex> lock(m_lock);
        Finish(item, S_OK, r);
      }
      // Every waiting sender wakes; each rechecks only its own reply.
      m_replied.notify_all();
    }
  }
}

}  // namespace platform::ui
