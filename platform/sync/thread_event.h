// An unnamed event of this process: manual or automatic reset, waitable together with
// other events (platform/sync/wait.h). Setting it wakes only the waits that are on it.
#pragma once

#include <atomic>

#include "platform/sync/wait.h"

namespace platform {

class Event final : public Waitable {
 public:
  // manualReset: stays signalled until Reset; otherwise one satisfied wait resets it.
  Event(bool manualReset, bool initialState);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD Wait(DWORD timeoutMs) { return WaitForOne(*this, timeoutMs); }

  bool TryAcquire() override;
  WakeChannel& Channel() override { return ProcessWakeChannel(); }
  WaiterList* Waiters() override { return &m_waiters; }

 private:
  const bool m_manualReset;
  std::atomic<uint32_t> m_signalled;
  WaiterList m_waiters;
};

}  // namespace platform
