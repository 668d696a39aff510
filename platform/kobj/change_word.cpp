/*
 * Opens or creates the named Counter object as a ChangeWord, and checks at compile time that its
 * counters are lock-free across processes and fit the object's state.
 */
#include "platform/kobj/change_word.h"

#include <atomic>
#include <new>

namespace platform {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the counter is shared between processes");

std::unique_ptr<ChangeWord> ChangeWord::OpenOrCreate(std::u16string_view name) {
  return OpenNamedObject<ChangeWord>(name, KernelObjectKind::Counter, true, [](std::shared_ptr<KernelObject> o) {
    // Null on failed allocation makes OpenNamedObject return null with ERROR_NOT_ENOUGH_MEMORY.
    return new (std::nothrow) ChangeWord(std::move(o));
  });
}

// 8 slots of 8 bytes make exactly 64.
static_assert(ChangeWord::kSlots * sizeof(uint64_t) <= 64, "the counters fit a kernel object's state");

}  // namespace platform
