// CBlockAllocator: which blocks of a block storage are handed out, and the header that
// counts them.
//
// Blocks come from the free chain first (block_storage_format.h draws it), newest entry
// first; the rest are appended past the header's block count. Freed blocks go on the
// chain, a new chain block appended whenever the current one is full.
//
// Commit. Allocation and freeing run under the file-wide lock and commit through the
// block-storage header: what they write before it (an appended block or the room the file
// grew by, free-chain entries past the count, the header of a block taken from the chain)
// is unreachable until the one 24-byte header write makes it count. Blocks past the
// header's count are a dead appender's or room (block_file.h), and are taken again. A lock
// scope's appended block is counted before its bytes reach the file: it is a dirty block
// of the scope's transaction from the start (block_write_back.h), header and zeros in the
// cache, written once with the scope's other blocks; a writer that dies first leaves it
// allocated, unreachable and unwritten.
//
// Lock rule: every method runs under the owning storage's lock, borrowed as m_lock, which
// guards the header and its offset (asserted by each method reached from outside, required
// by the helpers); Allocate and Free also under its file-wide lock, with the header just
// refreshed and checked (BlockStorageHeader::CheckChain). The published data size and
// block count are read without a lock.
#pragma once

#include <atomic>
#include <vector>

#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_slot_cache.h"
#include "storage/engine/blocks/block_storage_format.h"
#include "storage/engine/blocks/block_write_back.h"

// The data areas of the storage's blocks as the storage reads and writes them (through
// its cache and write-back), which the free chain lives in.
struct IBlockData {
  // Bytes moved, 0 on any failure. `chain`: a free-chain entry, which no header counts
  // yet (needs no pre-image).
  virtual DWORD ReadData(DWORD block, DWORD offset, void* buffer, DWORD count) = 0;
  virtual DWORD WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count, bool chain) = 0;

 protected:
  ~IBlockData() = default;
};

class CBlockAllocator {
 public:
  // Blocks a database file grows by at a time for its appends (the room past the count
  // is taken again by later appends, and given back when the storage closes).
  static constexpr DWORD kGrowthBlocks = 32;

  CBlockAllocator(platform::CriticalSection& lock, BlockStorageHeader& header, CBlockFile& file,
                  CBlockSlotCache& cache, CBlockWriteBack& writeBack, IBlockData& data)
      : m_lock(lock), m_header(header), m_file(file), m_cache(cache), m_writeBack(writeBack), m_data(data) {}
  CBlockAllocator(const CBlockAllocator&) = delete;
  CBlockAllocator& operator=(const CBlockAllocator&) = delete;

  // Where the header lies in the file.
  void SetHeaderOffset(DWORD offset) {
    m_lock.AssertHeld();
    m_headerOffset = offset;
  }
  HRESULT ReadHeader();
  HRESULT WriteHeader();
  // The header's data size and block count, for the getters that take no lock.
  void Publish();
  DWORD PublishedDataSize() const { return m_publishedDataSize.load(std::memory_order_relaxed); }
  DWORD PublishedBlockCount() const { return m_publishedBlockCount.load(std::memory_order_relaxed); }

  // Hands out `count` blocks whose headers record `link` into *taken, which holds every
  // block handed out so far also on failure (a chain block counts from when the header
  // moved past it). `forScope`: appended blocks belong to the calling thread's lock scope.
  HRESULT Allocate(DWORD link, bool forScope, DWORD count, std::vector<DWORD>* taken);
  // Puts blocks on the free chain (the last one handed out first): all or, refused, none.
  HRESULT Free(const DWORD* blocks, DWORD count);

  HRESULT ReadBlockHeader(DWORD block, DWORD* number, DWORD* link);

 private:
  HRESULT WriteBlockHeader(DWORD block, DWORD link) REQUIRES(m_lock);
  HRESULT TakeFromChain(DWORD* block) REQUIRES(m_lock);
  HRESULT AddChainEntry(DWORD block) REQUIRES(m_lock);
  // Appends `count` blocks whose headers record `link`, committed by one header write;
  // `forScope`: for the calling thread's lock scope, whose transaction holds them.
  HRESULT AppendBlocks(DWORD link, bool forScope, DWORD count, DWORD* blocks) REQUIRES(m_lock);
  platform::CriticalSection& m_lock;
  BlockStorageHeader& m_header GUARDED_BY(m_lock);
  CBlockFile& m_file;
  CBlockSlotCache& m_cache;
  CBlockWriteBack& m_writeBack;
  IBlockData& m_data;
  DWORD m_headerOffset GUARDED_BY(m_lock) = 0;
  std::atomic<DWORD> m_publishedDataSize{0};
  std::atomic<DWORD> m_publishedBlockCount{0};
};
