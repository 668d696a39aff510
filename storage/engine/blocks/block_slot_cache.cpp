/*
 * Keeps whole blocks of a block file in memory slots. Load returns a block found through m_where,
 * or reads it into a slot that Place takes from the free list, from a clock pass over clean slots,
 * from overflow, or after the spill handler. MarkDirty, MarkClean and Invalidate keep m_dirty and
 * each owner's count in step, and eviction and Trim pass over dirty slots. ReadPartly decides when
 * a miss reads only its own bytes, and FillWindow and FromWindow keep the bytes after such a read
 * while the file's change count stays the same.
 */
#include "storage/engine/blocks/block_slot_cache.h"

#include <algorithm>
#include <new>

#include "storage/engine/blocks/block_file.h"

void CBlockSlotCache::Reset(bool lasting) {
  m_lock.AssertHeld();
  m_lasting = lasting;
  m_slots.clear();
  m_arena.reset();
  m_windowBlock = kNoBlock;
  m_arenaSlots = lasting ? kLastingBlocks : kOperationBlocks;
  // Room for the overflow up front: a slot never moves while a caller holds it.
  m_slots.reserve(lasting ? kScopeBlocks : kOperationBlocks);
  m_slots.resize(m_arenaSlots);
  // Sized to the capacity, not the size, so that the index stays at most half full once overflow
  // slots are added.
  m_where.Reset(m_slots.capacity());
  m_freeSlots.clear();
  // Pushed in reverse so that slot 0 is taken first: with 16 slots the list holds 15 down to 0.
  for (size_t i = m_slots.size(); i > 0; --i) m_freeSlots.push_back(i - 1);
  m_dirty = 0;
  m_operation = 0;
}

void CBlockSlotCache::DropClean() {
  m_lock.AssertHeld();
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i].valid && !m_slots[i].dirty) Invalidate(i);
  }
}

void CBlockSlotCache::Invalidate(size_t slot) {
  m_lock.AssertHeld();
  CachedBlock& cached = m_slots[slot];
  // An empty slot returns here, so a second Invalidate pushes no duplicate onto the free list.
  if (!cached.valid) return;
  if (cached.dirty) {
    --m_dirty;
    if (cached.owner) --cached.owner->dirty;
  }
  cached.valid = false;
  cached.dirty = false;
  cached.owner = nullptr;
  m_where.Erase(cached.block);
  m_freeSlots.push_back(slot);
}

CachedBlock* CBlockSlotCache::TakeSlot() {
  for (int round = 0; round < 2; ++round) {
    if (!m_freeSlots.empty()) {
      CachedBlock* slot = &m_slots[m_freeSlots.back()];
      m_freeSlots.pop_back();
      return slot;
    }
    // Clock: a clean block not used since the hand last passed it.
    for (size_t step = 0; step < 2 * m_slots.size(); ++step) {
      const size_t i = m_hand;
      m_hand = (m_hand + 1) % m_slots.size();
      CachedBlock& cached = m_slots[i];
      if (cached.dirty) continue;
      if (cached.referenced) {
        cached.referenced = false;
        continue;
      }
      Invalidate(i);
      // Invalidate just pushed i onto an empty free list, so this pop takes exactly that slot back
      // for the caller.
      m_freeSlots.pop_back();
      return &cached;
    }
    if (CachedBlock* slot = Overflow()) return slot;
    // Every block is dirty: the transactions write early, and stay open.
    if (!m_spill()) return nullptr;
  }
  return nullptr;
}

CachedBlock* CBlockSlotCache::Overflow() {
  // Growing past the reserved capacity would reallocate m_slots and move slots whose pointers
  // callers hold.
  if (!m_lasting || m_slots.size() >= kScopeBlocks || m_slots.size() >= m_slots.capacity()) return nullptr;
  m_slots.emplace_back();
  return &m_slots.back();
}

void CBlockSlotCache::Trim() {
  m_lock.AssertHeld();
  const size_t before = m_slots.size();
  // Stops at the last dirty slot: clean overflow slots below it stay until a later Trim.
  while (m_slots.size() > m_arenaSlots && !m_slots.back().dirty) {
    Invalidate(m_slots.size() - 1);
    m_slots.pop_back();
  }
  if (m_slots.size() == before) return;
  // The slots given back leave the free list and the clock.
  const size_t count = m_slots.size();
  m_freeSlots.erase(std::remove_if(m_freeSlots.begin(), m_freeSlots.end(), [count](size_t i) { return i >= count; }),
                    m_freeSlots.end());
  if (m_hand >= count) m_hand = 0;
}

CachedBlock* CBlockSlotCache::Load(DWORD block, UINT64 at, DWORD length) {
  m_lock.AssertHeld();
  if (!Caching()) return nullptr;
  if (CachedBlock* cached = Find(block)) {
    cached->referenced = true;
    return cached;
  }
  CachedBlock* slot = Place(block, length);
  if (!slot) return nullptr;
  if (!m_file.Read(at, slot->bytes, slot->length)) {
    // The slot goes back to the free list with its buffer, ready to be reused for the same length.
    Invalidate(static_cast<size_t>(slot - m_slots.data()));
    return nullptr;
  }
  return slot;
}

BYTE* CBlockSlotCache::SlotBytes(size_t index, DWORD length) {
  // The arena is made once, with the length of its first use. It stays fixed until Reset.
  if (index < m_arenaSlots && !m_arena) {
    m_arena.reset(new (std::nothrow) BYTE[m_arenaSlots * length]);
    m_arenaBlockLength = length;
  }
  if (index < m_arenaSlots && m_arena && m_arenaBlockLength == length) return m_arena.get() + index * length;
  // An overflow slot, or a block length other than the arena's (another header): a buffer
  // of the slot's own.
  m_slots[index].own.reset(new (std::nothrow) BYTE[length]);
  return m_slots[index].own.get();
}

CachedBlock* CBlockSlotCache::Place(DWORD block, DWORD length) {
  m_lock.AssertHeld();
  CachedBlock* slot = TakeSlot();
  if (!slot) return nullptr;
  const size_t index = static_cast<size_t>(slot - m_slots.data());
  // The buffer a slot already has is kept when the length matches, so no new allocation is needed.
  if (!slot->bytes || slot->length != length) {
    slot->bytes = SlotBytes(index, length);
    slot->length = slot->bytes ? length : 0;
  }
  if (!slot->bytes) {
    // The allocation failed, so the slot TakeSlot removed is returned to the free list.
    m_freeSlots.push_back(index);
    return nullptr;
  }
  slot->block = block;
  slot->valid = true;
  slot->dirty = false;
  slot->owner = nullptr;
  slot->referenced = true;
  slot->stamp = NewStamp();
  m_where.Set(block, static_cast<uint32_t>(index));
  return slot;
}

void CBlockSlotCache::MarkDirty(CachedBlock* slot, DirtyBlockOwner* owner) {
  m_lock.AssertHeld();
  slot->dirty = true;
  slot->owner = owner;
  // A newly dirty slot starts with no changed ranges. Write adds them.
  slot->changed.Clear();
  ++owner->dirty;
  ++m_dirty;
}

void CBlockSlotCache::MarkClean(CachedBlock* slot) {
  m_lock.AssertHeld();
  slot->dirty = false;
  if (slot->owner) --slot->owner->dirty;
  slot->owner = nullptr;
  --m_dirty;
}

void CBlockSlotCache::DirtySlotsOf(const DirtyBlockOwner* owner, size_t expected, std::vector<size_t>* out) const {
  m_lock.AssertHeld();
  out->reserve(expected);
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (m_slots[i].valid && m_slots[i].dirty && m_slots[i].owner == owner) out->push_back(i);
  }
}

bool CBlockSlotCache::ReadPartly(DWORD block, DWORD count, DWORD dataSize) {
  m_lock.AssertHeld();
  if (!m_lasting || count >= dataSize) return false;
  // Misses near the one before, twice running, are a scan: whole blocks.
  const DWORD distance = block > m_lastMiss ? block - m_lastMiss : m_lastMiss - block;
  const bool near = distance <= kNearBlocks;
  const bool scan = near && m_lastMissNear;
  m_lastMiss = block;
  m_lastMissNear = near;
  if (scan) return false;
  // A block missed again soon is worth its slot.
  for (DWORD& partly : m_readPartly) {
    if (partly == block) {
      partly = kNoBlock;
      return false;
    }
  }
  m_readPartly[m_nextPartly] = block;
  m_nextPartly = (m_nextPartly + 1) % m_readPartly.size();
  return true;
}

bool CBlockSlotCache::FromWindow(DWORD block, DWORD offset, void* buffer, DWORD count) {
  m_lock.AssertHeld();
  // The sum is taken in 64 bits so that offset plus count cannot wrap.
  if (block != m_windowBlock || m_windowChanges != m_file.Changes() || offset < m_windowOffset ||
      static_cast<UINT64>(offset) + count > static_cast<UINT64>(m_windowOffset) + m_windowLength)
    return false;
  std::memcpy(buffer, m_window.data() + (offset - m_windowOffset), count);
  return true;
}

bool CBlockSlotCache::FillWindow(DWORD block, DWORD offset, UINT64 at, UINT64 available, void* buffer, DWORD count) {
  m_lock.AssertHeld();
  assert(count <= m_window.size());
  // With 300 bytes available, only 300 are read even though the window holds 1024.
  const DWORD length = static_cast<DWORD>(std::min<UINT64>(m_window.size(), available));
  // Cleared first so that a failed read leaves no stale window.
  m_windowBlock = kNoBlock;
  if (m_file.ReadStream(at, m_window.data(), length) != length) return false;
  m_windowBlock = block;
  m_windowOffset = offset;
  m_windowLength = length;
  m_windowChanges = m_file.Changes();
  std::memcpy(buffer, m_window.data(), count);
  return true;
}
