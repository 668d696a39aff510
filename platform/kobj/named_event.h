// A manual-reset event that every process of the machine can open by name.
//
// Raising bumps a generation counter besides setting the event, and each handle
// remembers the generation it last saw. A wait on a handle is satisfied while the event
// is set or while a raise happened that this handle has not seen yet; so every handle
// that was open when the event was raised sees that raise at least once, even when
// another listener resets the event at once, or when it was busy at the time.
#pragma once

#include <memory>
#include <string_view>

#include "platform/kobj/kernel_object.h"

namespace platform {

class NamedEvent final : public Waitable {
 public:
  // Opens the event, or creates it (not signalled) when no process holds it. The last
  // error is ERROR_ALREADY_EXISTS when it was opened, ERROR_SUCCESS when created. Null
  // on failure (see KernelObject::Open).
  static std::unique_ptr<NamedEvent> OpenOrCreate(std::u16string_view name);
  // Opens an existing event only: null with ERROR_FILE_NOT_FOUND when none exists.
  static std::unique_ptr<NamedEvent> OpenExisting(std::u16string_view name);
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Signals the event and wakes every waiter of the machine.
  void Set();
  void Reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD Wait(DWORD timeoutMs) { return WaitForOne(*this, timeoutMs); }

  bool TryAcquire() override;
  WakeChannel& Channel() override { return m_object->Channel(); }

 private:
  explicit NamedEvent(std::shared_ptr<KernelObject> object);
  static std::unique_ptr<NamedEvent> Open(std::u16string_view name, bool create);

  std::shared_ptr<KernelObject> m_object;
  std::atomic<uint32_t> m_seenGeneration;
};

}  // namespace platform
