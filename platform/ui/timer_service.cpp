/*
 * Keeps every timer in one map ordered by (owner, id) and drives them all with a single
 * single-shot QTimer. After each change, Reschedule aims that QTimer at the earliest due time.
 * When it fires, RunDue runs the due handlers and aims it again.
 */
#include "platform/ui/timer_service.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/sync/clock.h"

namespace platform::ui {

TimerService::TimerService(QObject* parent) : QObject(parent) {
  m_wake.setSingleShot(true);
  m_wake.setTimerType(Qt::PreciseTimer);
  connect(&m_wake, &QTimer::timeout, this, [this] { RunDue(); });
}

void TimerService::Set(const void* owner, UINT id, DWORD periodMs, Handler handler, bool oneShot) {
  // operator[] creates the entry or overwrites an existing one, which restarts it.
  Timer& t = m_timers[{owner, id}];
  t.period = periodMs;
  t.due = GetTickCount64() + periodMs;
  t.oneShot = oneShot;
  t.generation = ++m_generation;
  t.handler = std::move(handler);
  Reschedule();
}

bool TimerService::Kill(const void* owner, UINT id) {
  bool found = m_timers.erase({owner, id}) > 0;
  Reschedule();
  return found;
}

void TimerService::KillAll(const void* owner) {
  // Because keys order by owner first, lower_bound({owner, 0}) is the owner's first entry, and all
  // of that owner's timers follow it in a row.
  for (auto it = m_timers.lower_bound({owner, 0}); it != m_timers.end() && it->first.first == owner;)
    it = m_timers.erase(it);
  Reschedule();
}

bool TimerService::IsSet(const void* owner, UINT id) const { return m_timers.count({owner, id}) > 0; }

int TimerService::RunDue() {
  const uint64_t now = GetTickCount64();
  struct Due {
    uint64_t due;
    Key key;
    uint64_t generation;
  };
  std::vector<Due> due;
  for (const auto& [key, t] : m_timers)
    if (t.due <= now) due.push_back({t.due, key, t.generation});
  // A stable sort keeps the (owner, id) order among timers due at the same time.
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.due < b.due; });

  int ran = 0;
  for (const Due& d : due) {
    // An earlier handler may have killed or restarted this timer.
    auto it = m_timers.find(d.key);
    if (it == m_timers.end() || it->second.generation != d.generation) continue;
    // The handler is copied because the entry may be erased or replaced before the call.
    Handler handler = it->second.handler;  // the handler may replace the timer while it runs
    if (it->second.oneShot) m_timers.erase(it);
    else it->second.due = now + it->second.period;
    if (handler) handler();
    ++ran;
  }
  Reschedule();
  if (ran > 0) emit handlersRan();
  return ran;
}

void TimerService::Reschedule() {
  if (m_timers.empty()) {
    m_wake.stop();
    return;
  }
  uint64_t next = UINT64_MAX;
  for (const auto& [key, t] : m_timers) next = std::min(next, t.due);
  const uint64_t now = GetTickCount64();
  // An overdue timer fires on the next pass of the event loop.
  const uint64_t wait = next > now ? next - now : 0;
  // QTimer takes int milliseconds. A clamped wait fires early, finds nothing due, and aims again.
  m_wake.start(static_cast<int>(std::min<uint64_t>(wait, INT_MAX)));
}

}  // namespace platform::ui
