// CWorkerSchedule: the deadlines of a worker's periodic jobs, on one clock. The worker runs
// each job whose deadline has come, once, and then makes one wait, until the nearest
// deadline, its stop or a wake. Taking a due job sets its next deadline one period later
// (a job without a period has none until it is set again), so a pass that fails midway
// leaves no job without its next run. A job may back off: each period is twice the one
// before, up to its cap, until the job is reset.
//
// Time is handed in, never read here, so that a table of cases drives it without a clock.
// The worker's own enum names the jobs (values below kMostJobs); the schedule allocates
// nothing, so the worker's thread makes it with no failure to catch.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/base/types.h"

class CWorkerSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = std::chrono::milliseconds;
  using Job = size_t;
  static constexpr size_t kMostJobs = 8;
  static constexpr DWORD kNoDeadline = 0xFFFFFFFFu;

  // Makes the job recur: every `period`; or backing off, from `first` doubling up to `most`.
  // Its deadline is left as it is.
  void Recur(Job job, Duration period) { Recur(job, period, period); }
  void Recur(Job job, Duration first, Duration most);
  // The job is due at `at`; Clear: it has no deadline until it is set again.
  void Set(Job job, TimePoint at);
  void Clear(Job job);
  // The period back to its first, and the job due one first period after `now`.
  void Reset(Job job, TimePoint now);

  // Whether the job's deadline has come.
  bool Due(Job job, TimePoint now) const;
  // Due, and then its next deadline set: one period after `now` for a job that recurs (for
  // one that backs off, the period doubled first, up to its cap), none for another. A due
  // job runs once per deadline.
  bool Take(Job job, TimePoint now);
  std::optional<TimePoint> Deadline(Job job) const { return m_jobs[job].due; }

  // Every deadline before `until` moves to it (a failed pass puts every job off).
  void PutOff(TimePoint until);
  // Milliseconds from `now` to the nearest deadline, rounded up so that the wait does not
  // end just before it; 0 when a job is due, kNoDeadline when no job has one.
  DWORD Wait(TimePoint now) const;

 private:
  struct Entry {
    std::optional<TimePoint> due;
    Duration period{0};  // the wait before the deadline set last; 0: the job does not recur
    Duration first{0};
    Duration most{0};
  };

  std::array<Entry, kMostJobs> m_jobs{};
};
