// A 64-bit counter that every process of the machine can open by name: a named object of
// the kernel-object directory (held by a lock, gone with its last holder, group-only
// permissions) whose state is the counter, 0 when the object is created.
//
// Users bump it before they change what it stands for and compare it with the value
// they last saw before they trust what they remembered. A counter that vanished with its
// last holder starts again at 0; nobody holds a value seen from the old one.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/kobj/kernel_object.h"

namespace platform {

class ChangeWord {
 public:
  // Opens the counter, or creates it when no process holds it. Null with the last error
  // of KernelObject::Open.
  static std::unique_ptr<ChangeWord> OpenOrCreate(std::u16string_view name);
  ChangeWord(const ChangeWord&) = delete;
  ChangeWord& operator=(const ChangeWord&) = delete;

  // The object holds kSlots counters; slot 0 is the change word itself, the others are
  // for the user's own bookkeeping under the same name and lifetime.
  static constexpr size_t kSlots = 8;

  // Read on every access of what the word stands for: inline.
  uint64_t Load(size_t slot = 0) const {
    assert(slot < kSlots);
    return std::atomic_ref<uint64_t>(*Word(slot)).load(std::memory_order_acquire);
  }
  // For a slot that its users change only under a lock of their own.
  void Store(size_t slot, uint64_t value) {
    assert(slot < kSlots);
    std::atomic_ref<uint64_t>(*Word(slot)).store(value, std::memory_order_release);
  }
  // Adds 1 and returns the value before.
  uint64_t Bump(size_t slot = 0) {
    assert(slot < kSlots);
    return std::atomic_ref<uint64_t>(*Word(slot)).fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  explicit ChangeWord(std::shared_ptr<KernelObject> object) : m_object(std::move(object)) {}
  uint64_t* Word(size_t slot) const { return static_cast<uint64_t*>(m_object->State()) + slot; }

  std::shared_ptr<KernelObject> m_object;
};

}  // namespace platform
