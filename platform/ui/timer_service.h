// Window timers: keyed by (owner, id), on the Clock seam, run on the GUI thread.
//
// Setting a timer that exists restarts it with the new period and handler. A periodic
// timer's next run is one period after the run (no catching up); a one-shot timer is
// removed before its handler runs, so the handler may set it again.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <utility>

#include "platform/base/types.h"

namespace platform::ui {

class TimerService final : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void()>;

  explicit TimerService(QObject* parent = nullptr);

  void Set(const void* owner, UINT id, DWORD periodMs, Handler handler, bool oneShot = false);
  // False when there was no such timer.
  bool Kill(const void* owner, UINT id);
  // Every timer of the owner (a window going away).
  void KillAll(const void* owner);
  bool IsSet(const void* owner, UINT id) const;

  // Runs the handlers of the timers that are due by the clock, earliest first; returns how
  // many ran. The event loop calls it when the next timer falls due.
  int RunDue();

 signals:
  // After a RunDue that ran handlers.
  void handlersRan();

 private:
  using Key = std::pair<const void*, UINT>;
  struct Timer {
    DWORD period = 0;
    uint64_t due = 0;
    bool oneShot = false;
    uint64_t generation = 0;  // changes on every Set, so a restarted timer is not run twice
    Handler handler;
  };

  void Reschedule();

  std::map<Key, Timer> m_timers;
  uint64_t m_generation = 0;
  QTimer m_wake;
};

}  // namespace platform::ui
