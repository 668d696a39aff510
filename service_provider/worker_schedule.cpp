/*
 * Keeps one optional deadline per job and a period that doubles on each Take up to the job's cap.
 * Recur sets the periods; Set, Clear and Reset place or drop the deadline; Take runs a due job and
 * sets its next deadline; Wait gives the milliseconds to the nearest one. Recur comes before Reset
 * or Take for a job.
 */
#include "service_provider/worker_schedule.h"

#include <algorithm>
#include <cassert>

void CWorkerSchedule::Recur(Job job, Duration first, Duration most) {
  assert(job < kMostJobs && first > Duration(0) && first <= most);
  Entry& entry = m_jobs[job];
  entry.first = first;
  entry.most = most;
  entry.period = first;
}

void CWorkerSchedule::Set(Job job, TimePoint at) {
  assert(job < kMostJobs);
  m_jobs[job].due = at;
}

void CWorkerSchedule::Clear(Job job) {
  assert(job < kMostJobs);
  m_jobs[job].due.reset();
}

void CWorkerSchedule::Reset(Job job, TimePoint now) {
  assert(job < kMostJobs);
  Entry& entry = m_jobs[job];
  entry.period = entry.first;
  entry.due = now + entry.period;
}

bool CWorkerSchedule::Due(Job job, TimePoint now) const {
  assert(job < kMostJobs);
  return m_jobs[job].due && *m_jobs[job].due <= now;
}

bool CWorkerSchedule::Take(Job job, TimePoint now) {
  if (!Due(job, now)) return false;
  Entry& entry = m_jobs[job];
  // A job never given a period by Recur runs once per Set: its deadline is dropped.
  if (entry.period == Duration(0)) {
    entry.due.reset();
    return true;
  }
  // With first 5000 ms and most 20000 ms, Reset gives now+5000, then each Take gives 10000, 20000,
  // 20000.
  entry.period = std::min(entry.period * 2, entry.most);
  entry.due = now + entry.period;
  return true;
}

void CWorkerSchedule::PutOff(TimePoint until) {
  for (Entry& entry : m_jobs)
    if (entry.due && *entry.due < until) entry.due = until;
}

DWORD CWorkerSchedule::Wait(TimePoint now) const {
  std::optional<TimePoint> nearest;
  for (const Entry& entry : m_jobs)
    if (entry.due && (!nearest || *entry.due < *nearest)) nearest = entry.due;
  if (!nearest) return kNoDeadline;
  if (*nearest <= now) return 0;
  // Rounded up so the wait never ends before the deadline, and kept below kNoDeadline so a real
  // deadline never reads as none.
  const auto left = std::chrono::ceil<Duration>(*nearest - now).count();
  return DWORD(std::min<decltype(left)>(left, kNoDeadline - 1));
}
