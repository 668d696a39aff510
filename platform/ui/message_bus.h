// The numeric window messages of the desktop programs, delivered on the GUI thread.
//
// Widgets live on the GUI thread only; other threads reach them through the bus. Messages
// go into one queue, so those to one target arrive in the order they were posted, whatever
// the posting threads. A message owns its payload: the receiver may take it, otherwise the
// bus frees it after the handler ran, or when the target is gone or the bus stopped.
//
// The bus must outlive the threads that post to it: stop it, end the threads, then destroy it.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/desktop/messages.h"

namespace platform::ui {

class MessagePayload {
 public:
  virtual ~MessagePayload() = default;
};

struct Message {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::unique_ptr<MessagePayload> payload;  // the handler may move it out
};

using TargetId = uint32_t;  // 0 is no target

class MessageBus final : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<LRESULT(Message&)>;

  // The bus delivers on the thread that creates it (the GUI thread).
  explicit MessageBus(QObject* parent = nullptr);
  ~MessageBus() override;

  // GUI thread. Ids are never reused.
  TargetId Register(Handler handler);
  // GUI thread. Messages still queued for the target are dropped and their payloads freed.
  void Unregister(TargetId target);

  // Any thread. False when the target is unknown or the bus stopped; the payload is then freed.
  bool Post(TargetId target, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
            std::unique_ptr<MessagePayload> payload = {});

  // Any thread. On the GUI thread the handler runs at once. Elsewhere the caller waits until
  // the GUI thread ran it; it stops waiting when the target goes away, the bus stops or
  // `stop` is requested. S_OK with the handler's result, or E_ABORT when not delivered.
  HRESULT Send(TargetId target, UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MessagePayload> payload,
               LRESULT* result, std::stop_token stop = {});

  // The GUI side is going away: queued messages are dropped, later posts refused, and
  // waiting senders return E_ABORT.
  void Stop();
  bool IsStopped() const;

  // GUI thread: delivers the queued messages (the event loop calls it when posts arrive).
  void Dispatch();

 private:
  struct Reply {
    bool done = false;
    HRESULT hr = E_ABORT;
    LRESULT result = 0;
  };
  struct Item {
    TargetId target = 0;
    Message message;
    std::shared_ptr<Reply> reply;  // set for a send from another thread
  };

  bool OnGuiThread() const;
  bool Enqueue(Item item);
  // Marks a waiting sender's reply; the caller holds m_lock.
  void Finish(Item& item, HRESULT hr, LRESULT result);

  mutable std::mutex m_lock;
  std::condition_variable_any m_replied;
  std::deque<Item> m_queue;
  std::map<TargetId, std::shared_ptr<Handler>> m_handlers;
  TargetId m_nextId = 1;
  bool m_wakePending = false;
  bool m_stopped = false;
};

}  // namespace platform::ui
