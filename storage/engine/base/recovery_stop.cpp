/*
 * Polls the stop source at most once per kInterval and latches a yes, so every later Requested
 * returns true at once.
 */
#include "storage/engine/base/recovery_stop.h"

#include "common/trace/trace.h"
#include "platform/svc/service_manager.h"

CRecoveryStop::CRecoveryStop(std::function<bool()> asked)
    : m_asked(asked ? std::move(asked) : std::function<bool()>(&platform::ServiceStopPending)) {}

bool CRecoveryStop::Requested() {
  if (m_stopped) return true;
  const auto now = std::chrono::steady_clock::now();
  // Before the next poll time, a stop already asked for still reads false.
  if (now < m_next) return false;
  m_next = now + kInterval;
  m_stopped = m_asked();
  if (m_stopped)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRecoveryStop: a stop was asked for: the recovery ends, the next open does it again\r\n");
  return m_stopped;
}
