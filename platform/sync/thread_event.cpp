/*
 * Keeps an event's state in an atomic flag, which Set raises before waking every waiter on the
 * event.
 */
#include "platform/sync/thread_event.h"

namespace platform {

Event::Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState ? 1 : 0) {}

void Event::Set() {
  m_signalled.store(1);
  m_waiters.WakeAll();
}

void Event::Reset() { m_signalled.store(0); }

bool Event::TryAcquire() {
  if (m_manualReset) return m_signalled.load() != 0;
  uint32_t expected = 1;
  // With automatic reset, the exchange from 1 to 0 lets only one caller take a single Set.
  return m_signalled.compare_exchange_strong(expected, 0);
}

}  // namespace platform
