#include "platform/kobj/named_event.h"

#include <new>


namespace platform {

namespace {

// The shared event word: bit 0 signalled, bits 1-31 the generation of the last raise.
constexpr uint32_t kSignalled = 1;

std::atomic_ref<uint32_t> EventWord(KernelObject& object) {
  return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(object.State()));
}

uint32_t Generation(uint32_t word) { return word >> 1; }

}  // namespace

NamedEvent::NamedEvent(std::shared_ptr<KernelObject> object)
    : m_object(std::move(object)), m_seenGeneration(Generation(EventWord(*m_object).load())) {}

std::unique_ptr<NamedEvent> NamedEvent::Open(std::u16string_view name, bool create) {
  return OpenNamedObject<NamedEvent>(name, KernelObjectKind::Event, create, [](std::shared_ptr<KernelObject> object) {
    return new (std::nothrow) NamedEvent(std::move(object));
  });
}

std::unique_ptr<NamedEvent> NamedEvent::OpenOrCreate(std::u16string_view name) { return Open(name, true); }
std::unique_ptr<NamedEvent> NamedEvent::OpenExisting(std::u16string_view name) { return Open(name, false); }

void NamedEvent::Set() {
  auto word = EventWord(*m_object);
  uint32_t old = word.load();
  // The generation moves on with every raise, also one onto an event that is still set,
  // so that a listener already past its wake-up learns of it.
  while (!word.compare_exchange_weak(old, ((Generation(old) + 1) << 1) | kSignalled)) {
  }
  m_object->Channel().Ring();
}

void NamedEvent::Reset() { EventWord(*m_object).fetch_and(~kSignalled); }

bool NamedEvent::TryAcquire() {
  const uint32_t word = EventWord(*m_object).load();
  const uint32_t generation = Generation(word);
  if (!(word & kSignalled) && generation == m_seenGeneration.load()) return false;
  m_seenGeneration.store(generation);
  return true;
}

}  // namespace platform
