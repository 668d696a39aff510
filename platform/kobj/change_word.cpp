#include "platform/kobj/change_word.h"

#include <atomic>
#include <cassert>
#include <new>

namespace platform {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the counter is shared between processes");

std::unique_ptr<ChangeWord> ChangeWord::OpenOrCreate(std::u16string_view name) {
  return OpenNamedObject<ChangeWord>(name, KernelObjectKind::Counter, true, [](std::shared_ptr<KernelObject> o) {
    return new (std::nothrow) ChangeWord(std::move(o));
  });
}

static_assert(ChangeWord::kSlots * sizeof(uint64_t) <= 64, "the counters fit a kernel object's state");

uint64_t ChangeWord::Load(size_t slot) const {
  assert(slot < kSlots);
  return std::atomic_ref<uint64_t>(*Word(slot)).load(std::memory_order_acquire);
}

void ChangeWord::Store(size_t slot, uint64_t value) {
  assert(slot < kSlots);
  std::atomic_ref<uint64_t>(*Word(slot)).store(value, std::memory_order_release);
}

uint64_t ChangeWord::Bump(size_t slot) {
  assert(slot < kSlots);
  return std::atomic_ref<uint64_t>(*Word(slot)).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace platform
