// CBlockSlotIndex: which slot of a block cache holds a block.
//
// An open-addressing table (linear probing, Fibonacci hashing) of at least twice as many
// entries as the cache has slots, so that it is never more than half full and a look-up
// touches one or two cache lines however many blocks the file has. A removal shifts the
// entries after it back, so the table keeps no tombstones.
//
// Lock rule: the owning cache's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"

class CBlockSlotIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  // Empties the table and sizes it for `slots` slots.
  void Reset(size_t slots) {
    size_t capacity = 4;
    m_shift = 30;
    while (capacity < 2 * slots) {
      capacity *= 2;
      --m_shift;
    }
    m_entries.assign(capacity, Entry{});
    m_mask = capacity - 1;
  }

  // The slot of `block`, kNone when no slot holds it.
  uint32_t Find(DWORD block) const {
    if (m_entries.empty()) return kNone;
    for (size_t i = Home(block);; i = (i + 1) & m_mask) {
      const Entry& entry = m_entries[i];
      if (entry.slot == kNone) return kNone;
      if (entry.block == block) return entry.slot;
    }
  }

  // `slot` holds `block` now; the caller keeps at most half the table filled.
  void Set(DWORD block, uint32_t slot) {
    size_t i = Home(block);
    while (m_entries[i].slot != kNone && m_entries[i].block != block) i = (i + 1) & m_mask;
    m_entries[i] = Entry{block, slot};
  }

  // No slot holds `block` any more.
  void Erase(DWORD block) {
    if (m_entries.empty()) return;
    size_t hole = Home(block);
    for (;; hole = (hole + 1) & m_mask) {
      if (m_entries[hole].slot == kNone) return;
      if (m_entries[hole].block == block) break;
    }
    // An entry after the hole moves into it unless its home lies cyclically in (hole, i].
    for (size_t i = (hole + 1) & m_mask; m_entries[i].slot != kNone; i = (i + 1) & m_mask) {
      const size_t home = Home(m_entries[i].block);
      const bool stays = hole <= i ? hole < home && home <= i : hole < home || home <= i;
      if (stays) continue;
      m_entries[hole] = m_entries[i];
      hole = i;
    }
    m_entries[hole] = Entry{};
  }

 private:
  struct Entry {
    DWORD block = 0;
    uint32_t slot = kNone;
  };

  size_t Home(DWORD block) const { return static_cast<uint32_t>(block * 0x9E3779B1u) >> m_shift; }

  std::vector<Entry> m_entries;
  size_t m_mask = 0;
  unsigned m_shift = 30;  // 32 - log2 of the capacity
};
