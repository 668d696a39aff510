// CBlockSlotCache: the whole blocks a block storage keeps in memory.
//
// A fixed number of slots: kLastingBlocks on a database file, where the slots outlive
// operations while the change word holds (block_file.h), kOperationBlocks on any other
// stream, where they belong to the one engine operation that filled them. Each slot
// holds a whole block (header and data area) in one arena of slot count × block length;
// a small hash table (block_slot_index.h) maps block numbers to slots. A clean slot is
// what the file holds; a dirty one is a change of a transaction (block_write_back.h) the
// file does not hold yet, and is never evicted. Eviction is a clock over the slots.
//
// Overflow. When every slot of a database file is dirty, the cache takes further slots,
// each with a buffer of its own, up to kScopeBlocks in all, so that a large scope (a
// synchronisation reply of some thousand records) commits from memory; only past that do
// the transactions write early (the spill handler), and their slots turn clean. Trim gives
// the overflow slots back once they are clean (after a commit).
//
// Reads that miss. A random read that touches a block once does not pay for copying all
// of it, nor evict a block that is used: it goes to the file for its own bytes, and the
// bytes after them stay in a small window for the next read of the same block. Misses
// near the one before, twice running, are a scan and cache whole blocks; so does a block
// missed again soon.
//
// Lock rule: every method runs under the owning storage's lock, which the cache borrows as
// m_lock: its state is guarded by it, each method reached from outside asserts it and the
// helpers require it.
#pragma once

#include <array>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/block_slot_index.h"
#include "storage/engine/blocks/changed_ranges.h"

class CBlockFile;
// What owns dirty blocks (a write-back transaction, block_write_back.h). The cache alone
// counts them, as it marks and cleans the slots.
struct DirtyBlockOwner {
  size_t dirty = 0;  // valid dirty slots it owns
};

// A whole block (header and data area) as this process knows it.
struct CachedBlock {
  DWORD block = 0;
  bool valid = false;
  bool dirty = false;                 // changed here, not yet written to the file
  DirtyBlockOwner* owner = nullptr;   // of a dirty block
  ChangedRanges changed;              // of a dirty block: what its owner changed
  bool referenced = false;            // used since the clock hand last passed
  UINT64 stamp = 0;
  DWORD length = 0;       // of bytes
  BYTE* bytes = nullptr;  // the block length when it was read: in the arena, or `own`
  std::unique_ptr<BYTE[]> own;
};

class CBlockSlotCache {
 public:
  // Blocks cached across operations on a database file (2 MB with standard blocks).
  static constexpr size_t kLastingBlocks = 512;
  // The most a database file's cache holds while its slots are dirty, overflow included
  // (4 MB with standard blocks): a scope of up to about 4 MB writes nothing early.
  static constexpr size_t kScopeBlocks = 1024;
  // Enough for the deepest descent of two trees plus the blocks they lead to.
  static constexpr size_t kOperationBlocks = 16;
  // The most a read that goes to the file alone brings back for the reads after it.
  static constexpr DWORD kWindowBytes = 1024;

  CBlockSlotCache(platform::CriticalSection& lock, CBlockFile& file) : m_lock(lock), m_file(file) {}
  CBlockSlotCache(const CBlockSlotCache&) = delete;
  CBlockSlotCache& operator=(const CBlockSlotCache&) = delete;

  // Called when every slot is dirty: the transactions write early; true when any did.
  // Set by the owner's constructor, before the lock is shared.
  void SetSpillHandler(std::function<bool()> spill) NO_THREAD_SAFETY_ANALYSIS { m_spill = std::move(spill); }

  // Empties the cache and sizes it for the file just opened (lasting or not).
  void Reset(bool lasting);
  // Without a word, the cache belongs to one operation: `operation`, 0 while none.
  uint64_t Operation() const {
    m_lock.AssertHeld();
    return m_operation;
  }
  void SetOperation(uint64_t operation) {
    m_lock.AssertHeld();
    m_operation = operation;
  }
  // Whether blocks are cached at all now.
  bool Caching() const {
    m_lock.AssertHeld();
    return m_lasting || m_operation != 0;
  }

  CachedBlock* Find(DWORD block) {
    m_lock.AssertHeld();
    const uint32_t slot = m_where.Find(block);
    return slot == CBlockSlotIndex::kNone ? nullptr : &m_slots[slot];
  }
  // The cached copy of `block` (at file offset `at`, `length` bytes), read from the file
  // on first use; null when it cannot be cached (the caller then goes to the file directly).
  CachedBlock* Load(DWORD block, UINT64 at, DWORD length);
  // A valid clean slot for `block` whose `length` bytes the caller fills; null when there
  // is none.
  CachedBlock* Place(DWORD block, DWORD length);
  // Keeps the cached copy of `block`, if any, equal to the bytes just written.
  void Update(DWORD block, DWORD offset, const void* bytes, DWORD count) {
    m_lock.AssertHeld();
    if (CachedBlock* cached = Find(block)) {
      assert(static_cast<UINT64>(offset) + count <= cached->length);
      std::memcpy(cached->bytes + offset, bytes, count);
      cached->stamp = NewStamp();
    }
  }
  // A change of the dirty `cached` block: its bytes and its changed ranges.
  void Write(CachedBlock* cached, DWORD offset, const void* bytes, DWORD count) {
    m_lock.AssertHeld();
    assert(cached->dirty && static_cast<UINT64>(offset) + count <= cached->length);
    std::memcpy(cached->bytes + offset, bytes, count);
    cached->changed.Add(offset, count);
    cached->stamp = NewStamp();
  }
  void Forget(DWORD block) {
    m_lock.AssertHeld();
    if (const uint32_t slot = m_where.Find(block); slot != CBlockSlotIndex::kNone) Invalidate(slot);
  }
  // Forgets every clean block; dirty blocks are this process's own.
  void DropClean();
  // Gives back the overflow slots that are clean or empty, from the last one down to the
  // first still dirty.
  void Trim();
  // A clean slot turns into a change of `owner` (nothing of it changed yet), or back once
  // the file holds it.
  void MarkDirty(CachedBlock* slot, DirtyBlockOwner* owner);
  void MarkClean(CachedBlock* slot);
  UINT64 NewStamp() {
    m_lock.AssertHeld();
    return ++m_lastStamp;
  }
  // The indexes of the valid dirty slots of `owner`.
  void DirtySlotsOf(const DirtyBlockOwner* owner, size_t expected, std::vector<size_t>* out) const;
  CachedBlock& Slot(size_t index) {
    m_lock.AssertHeld();
    return m_slots[index];
  }

  // Whether a read of `count` of the `dataSize` bytes of `block`, which is not cached,
  // goes to the file for those bytes alone rather than caching the whole block.
  bool ReadPartly(DWORD block, DWORD count, DWORD dataSize);
  // The window: the bytes at data `offset` of `block` from the last read that went to the
  // file alone, while nothing cached has changed since; false when it does not hold them.
  bool FromWindow(DWORD block, DWORD offset, void* buffer, DWORD count);
  // Fills the window with the bytes at data `offset` of `block` and those after them
  // (`available` of them, from file offset `at` on) and copies the first `count`
  // (at most kWindowBytes); false when the read fails.
  bool FillWindow(DWORD block, DWORD offset, UINT64 at, UINT64 available, void* buffer, DWORD count);

 private:
  static constexpr DWORD kNoBlock = 0xFFFFFFFF;
  static constexpr DWORD kNearBlocks = 8;

  void Invalidate(size_t slot) REQUIRES(m_lock);
  // Room for the bytes of slot `index`: its part of the arena, made at the first use.
  BYTE* SlotBytes(size_t index, DWORD length) REQUIRES(m_lock);
  // A slot to fill, evicting a clean block, else an overflow slot, else spilling.
  CachedBlock* TakeSlot() REQUIRES(m_lock);
  // A new overflow slot; null at kScopeBlocks.
  CachedBlock* Overflow() REQUIRES(m_lock);

  platform::CriticalSection& m_lock;
  CBlockFile& m_file;
  std::function<bool()> m_spill GUARDED_BY(m_lock);
  bool m_lasting GUARDED_BY(m_lock) = false;
  uint64_t m_operation GUARDED_BY(m_lock) = 0;  // without a word: the operation the cache belongs to
  std::vector<CachedBlock> m_slots GUARDED_BY(m_lock);
  std::unique_ptr<BYTE[]> m_arena GUARDED_BY(m_lock);  // one block length for each slot but the overflow
  DWORD m_arenaBlockLength GUARDED_BY(m_lock) = 0;
  size_t m_arenaSlots GUARDED_BY(m_lock) = 0;
  CBlockSlotIndex m_where GUARDED_BY(m_lock);  // block -> slot of a valid cached block
  std::vector<size_t> m_freeSlots GUARDED_BY(m_lock);
  size_t m_hand GUARDED_BY(m_lock) = 0;  // the clock hand over m_slots
  size_t m_dirty GUARDED_BY(m_lock) = 0;
  UINT64 m_lastStamp GUARDED_BY(m_lock) = 0;
  DWORD m_lastMiss GUARDED_BY(m_lock) = kNoBlock;  // the block of the last read that missed the cache
  bool m_lastMissNear GUARDED_BY(m_lock) = false;  // whether it lay near the miss before it
  std::array<DWORD, 8> m_readPartly GUARDED_BY(m_lock){kNoBlock, kNoBlock, kNoBlock, kNoBlock,
                                                       kNoBlock, kNoBlock, kNoBlock, kNoBlock};
  size_t m_nextPartly GUARDED_BY(m_lock) = 0;
  // The bytes of the last read that went to the file alone, and what follows them, as of
  // the file's count of changes `m_windowChanges`.
  DWORD m_windowBlock GUARDED_BY(m_lock) = kNoBlock;
  DWORD m_windowOffset GUARDED_BY(m_lock) = 0;
  DWORD m_windowLength GUARDED_BY(m_lock) = 0;
  uint64_t m_windowChanges GUARDED_BY(m_lock) = 0;
  std::array<BYTE, kWindowBytes> m_window GUARDED_BY(m_lock){};
};
