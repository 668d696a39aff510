#include "platform/kobj/change_word.h"

#include <atomic>
#include <new>

namespace platform {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the counter is shared between processes");

std::unique_ptr<ChangeWord> ChangeWord::OpenOrCreate(std::u16string_view name) {
  return OpenNamedObject<ChangeWord>(name, KernelObjectKind::Counter, true, [](std::shared_ptr<KernelObject> o) {
    return new (std::nothrow) ChangeWord(std::move(o));
  });
}

uint64_t ChangeWord::Load() const { return std::atomic_ref<uint64_t>(*Word()).load(std::memory_order_acquire); }

uint64_t ChangeWord::Bump() { return std::atomic_ref<uint64_t>(*Word()).fetch_add(1, std::memory_order_acq_rel); }

}  // namespace platform
