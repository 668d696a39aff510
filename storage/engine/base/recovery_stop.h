// CRecoveryStop: whether a recovery in progress (a log replay, a dead writer's rollback)
// should end because its process is being stopped. Recovery asks it between batches,
// between records and between the pieces of a zeros frame; a stopped recovery leaves the
// database and its log as a kill there would, and the next open does it again from the
// start (redo_recovery.cpp).
//
// The stop is the service's own (platform::ServiceStopPending): the process's last
// service report says stop pending. It is read at most every kInterval, and once seen it
// holds for the rest of the recovery.
#pragma once

#include <chrono>
#include <functional>

class CRecoveryStop {
 public:
  static constexpr std::chrono::milliseconds kInterval{20};

  // `asked`: where the stop comes from; the service's stop by default.
  explicit CRecoveryStop(std::function<bool()> asked = {});
  CRecoveryStop(const CRecoveryStop&) = delete;
  CRecoveryStop& operator=(const CRecoveryStop&) = delete;

  bool Requested();
  // Whether Requested has said so.
  bool Stopped() const { return m_stopped; }

 private:
  std::function<bool()> m_asked;
  std::chrono::steady_clock::time_point m_next{};
  bool m_stopped = false;
};
