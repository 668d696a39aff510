// The worker's schedule as a unit: each row a script of steps on one schedule, with the
// time handed in as milliseconds after a fixed start.
#include "service_provider/worker_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Ms = std::chrono::milliseconds;
using TimePoint = CWorkerSchedule::TimePoint;

// Every step gives its times as milliseconds after this fixed point. At(0) is kStart, and
// kDeadline reports a deadline back as its distance from kStart.
const TimePoint kStart = TimePoint(std::chrono::hours(1000));
TimePoint At(int64_t ms) { return kStart + Ms(ms); }

// Only kTake, kDue, kWait and kDeadline check the step's expect value. The other ops ignore it,
// and the rows write 0 there.
enum Op {
  kRecur,     // job, a = first period, b = cap
  kSet,       // job, a = deadline
  kClear,     // job
  kReset,     // job, a = now
  kPutOff,    // a = until
  kTake,      // job, a = now; expect 1 when it ran
  kDue,       // job, a = now; expect 1 when due
  kWait,      // a = now; expect the milliseconds to the nearest deadline
  kDeadline,  // job; expect the deadline, -1 for none
};

// One line of a script. kPutOff and kWait ignore job, and b is read only by kRecur.
struct Step {
  Op op;
  CWorkerSchedule::Job job;
  int64_t a;
  int64_t b;
  int64_t expect;
};

// kNone is what a kDeadline step expects when Deadline returns no value. kForever is the
// schedule's own kNoDeadline, which Wait returns when no job has a deadline.
constexpr int64_t kNone = -1;
constexpr int64_t kForever = CWorkerSchedule::kNoDeadline;

// Passed to SCOPED_TRACE so that a failed expectation names the step's index, op number, job and
// first argument.
std::string Describe(size_t index, const Step& step) {
  return "step " + std::to_string(index) + " (op " + std::to_string(step.op) + ", job " + std::to_string(step.job) +
         ", " + std::to_string(step.a) + ")";
}

// Applies the steps in order to the one schedule it is given, so each result depends on the steps
// before it. For example, a second Take at the same time reports no run because the first one used
// up that deadline.
void RunSteps(CWorkerSchedule& schedule, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(Describe(i, s));
    switch (s.op) {
      case kRecur:
        schedule.Recur(s.job, Ms(s.a), Ms(s.b));
        break;
      case kSet:
        schedule.Set(s.job, At(s.a));
        break;
      case kClear:
        schedule.Clear(s.job);
        break;
      case kReset:
        schedule.Reset(s.job, At(s.a));
        break;
      case kPutOff:
        schedule.PutOff(At(s.a));
        break;
      case kTake:
        // An expect of 0 asserts that Take did not run the job, for instance because it was called
        // before the deadline or after the deadline was already used.
        EXPECT_EQ(schedule.Take(s.job, At(s.a)), s.expect == 1);
        break;
      case kDue:
        EXPECT_EQ(schedule.Due(s.job, At(s.a)), s.expect == 1);
        break;
      case kWait:
        // Cast to int64_t so the result compares directly with kForever and with plain millisecond
        // counts. With deadlines at 300, 100 and 200, a wait from 60 gives 40, and a wait from 250
        // gives 0 because a deadline is already past.
        EXPECT_EQ(int64_t(schedule.Wait(At(s.a))), s.expect);
        break;
      case kDeadline: {
        const std::optional<TimePoint> due = schedule.Deadline(s.job);
        // Converts the deadline back to milliseconds after kStart. For example, a recurring job
        // with a 5000 ms period taken late at 12000 reads 17000.
        EXPECT_EQ(due ? std::chrono::duration_cast<Ms>(*due - kStart).count() : kNone, s.expect);
        break;
      }
    }
  }
}

// Each row is a named script. In the back-off row, the period is 5000 with a cap of 150000 and
// Reset happens at 0, so the first deadline is 5000. Runs at 5000, 15000, 35000, 75000 and 155000
// then use periods of 10, 20, 40 and 80 s, after which 160 s is capped to 150 s, giving 305000 and
// then 455000.
TEST(WorkerSchedule, NearestDeadlineBackOffResetAndOneRunPerDeadline) {
  const struct {
    const char* name;
    std::vector<Step> steps;
  } rows[] = {
      {"no job has a deadline: the wait has no end",
       {{kWait, 0, 0, 0, kForever}, {kDeadline, 3, 0, 0, kNone}, {kDue, 3, 1000000, 0, 0}}},
      {"the nearest of three deadlines",
       {{kSet, 0, 300, 0, 0},
        {kSet, 1, 100, 0, 0},
        {kSet, 2, 200, 0, 0},
        {kWait, 0, 0, 0, 100},
        {kWait, 0, 60, 0, 40},
        {kWait, 0, 100, 0, 0},
        {kWait, 0, 250, 0, 0}}},
      {"a cleared deadline no longer counts",
       {{kSet, 0, 300, 0, 0}, {kSet, 1, 100, 0, 0}, {kClear, 1, 0, 0, 0}, {kWait, 0, 0, 0, 300}}},
      {"a part of a millisecond is waited for whole",
       {{kSet, 0, 5, 0, 0}, {kWait, 0, 4, 0, 1}, {kDue, 0, 4, 0, 0}, {kDue, 0, 5, 0, 1}}},
      {"a deadline past what a wait holds: the longest wait with an end",
       {{kSet, 0, int64_t(1) << 40, 0, 0}, {kWait, 0, 0, 0, kForever - 1}}},
      {"a job without a period runs once, then has no deadline",
       {{kSet, 0, 100, 0, 0},
        {kTake, 0, 99, 0, 0},
        {kTake, 0, 100, 0, 1},
        {kTake, 0, 100, 0, 0},
        {kTake, 0, 5000, 0, 0},
        {kDeadline, 0, 0, 0, kNone}}},
      {"a recurring job runs once per deadline, the next one period after the run",
       {{kRecur, 0, 5000, 5000, 0},
        {kSet, 0, 0, 0, 0},
        {kTake, 0, 0, 0, 1},
        {kTake, 0, 0, 0, 0},
        {kDeadline, 0, 0, 0, 5000},
        {kTake, 0, 4999, 0, 0},
        // Run late: one run, and the next deadline counted from it, not two runs to catch up.
        {kTake, 0, 12000, 0, 1},
        {kTake, 0, 12000, 0, 0},
        {kDeadline, 0, 0, 0, 17000}}},
      {"a wake brings a recurring job's deadline forward",
       {{kRecur, 0, 5000, 5000, 0},
        {kSet, 0, 5000, 0, 0},
        {kSet, 0, 1200, 0, 0},
        {kWait, 0, 1000, 0, 200},
        {kTake, 0, 1200, 0, 1},
        {kDeadline, 0, 0, 0, 6200}}},
      {"back-off: the period doubles at each run up to its cap",
       {{kRecur, 1, 5000, 150000, 0},
        {kReset, 1, 0, 0, 0},
        {kDeadline, 1, 0, 0, 5000},
        {kTake, 1, 5000, 0, 1},
        {kDeadline, 1, 0, 0, 15000},
        {kTake, 1, 15000, 0, 1},
        {kDeadline, 1, 0, 0, 35000},
        {kTake, 1, 35000, 0, 1},
        {kDeadline, 1, 0, 0, 75000},
        {kTake, 1, 75000, 0, 1},
        {kDeadline, 1, 0, 0, 155000},
        {kTake, 1, 155000, 0, 1},
        {kDeadline, 1, 0, 0, 305000},  // 160 s capped to 150 s
        {kTake, 1, 305000, 0, 1},
        {kDeadline, 1, 0, 0, 455000}}},
      {"a reset starts the back-off over",
       {{kRecur, 1, 5000, 150000, 0},
        {kReset, 1, 0, 0, 0},
        {kTake, 1, 5000, 0, 1},
        {kTake, 1, 15000, 0, 1},
        {kReset, 1, 20000, 0, 0},
        {kDeadline, 1, 0, 0, 25000},
        {kTake, 1, 25000, 0, 1},
        {kDeadline, 1, 0, 0, 35000}}},
      {"a put-off moves the deadlines before it, and no other",
       {{kRecur, 0, 5000, 5000, 0},
        {kSet, 0, 100, 0, 0},
        {kSet, 1, 40000, 0, 0},
        {kPutOff, 0, 30000, 0, 0},
        {kDeadline, 0, 0, 0, 30000},
        {kDeadline, 1, 0, 0, 40000},
        {kDeadline, 2, 0, 0, kNone},
        {kWait, 0, 0, 0, 30000},
        {kTake, 0, 100, 0, 0},
        {kTake, 0, 30000, 0, 1}}},
      {"every job of the schedule has its own deadline",
       {{kSet, 0, 7, 0, 0},
        {kSet, CWorkerSchedule::kMostJobs - 1, 3, 0, 0},
        {kTake, CWorkerSchedule::kMostJobs - 1, 3, 0, 1},
        {kWait, 0, 3, 0, 4},
        {kDue, 0, 3, 0, 0}}},
  };
  // A fresh schedule per row keeps deadlines and back-off from carrying over between rows.
  // SCOPED_TRACE adds the row's name to any failure raised by its steps.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CWorkerSchedule schedule;
    RunSteps(schedule, row.steps);
  }
}

}  // namespace
