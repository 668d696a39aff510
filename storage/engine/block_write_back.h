// CBlockWriteBack: a block storage's transactions, their journals, and the write of what
// they hold back.
//
// Write-back. On a database file, WriteBlock changes the cached block only and holds it
// dirty, as a change of the calling thread's transaction, until the end of the thread's
// lock scope (operation_scope.h); then the transaction's dirty blocks are written in runs
// of neighbouring blocks, in block order. Reads of the storage see dirty blocks; other
// processes see them once the lock is released, which the account and manager mutexes
// require of them anyway. Allocation and freeing run under the file-wide lock
// (block_file.h), re-check the word under it, and write through: header, free chain,
// appended blocks and block headers, and the shared streams above (the stream directory,
// the data store).
//
// Crash atomicity (write_journal.h draws the journal). Every write to a database file is
// covered by a rollback journal of this process or made unreachable until one header
// write, so that a kill at any instruction leaves the file with all of a transaction or
// none of it:
//   - A thread's lock scope is one transaction with a journal of its own (writers of
//     different accounts write at once). A block's pre-image is kept when the scope first
//     dirties it, except for blocks the scope allocated itself (nothing outside the scope
//     points at them). At the end of the scope: pre-images to the journal (synced when a
//     flush made the scope durable), blocks in place (synced), journal invalidated. A
//     scope whose dirty blocks overflow the cache, or that calls out of the engine,
//     writes in place early; the transaction stays open until the scope ends.
//   - Allocation and freeing commit through the block-storage header (block_allocator.h).
//   - The rest of a file-wide section (outermost LockFileWide .. UnlockFileWide: the stream
//     directory, the data store) is a transaction of its own, with the process's
//     file-wide journal: each write's pre-image reaches the journal before the write, and
//     the section commits at its unlock. Other writers may build on it at once.
//   - Blocks freed inside a scope are freed once the scope has committed, and blocks freed
//     inside a file-wide section once it has: what is rolled back never points at a freed
//     block. A dead writer's allocations stay allocated. This class hands the frees back
//     to the storage, which frees them.
//   - Recovery rolls back the journals of dead writers (their flock is free) under the
//     file-wide lock: when the file is opened, when the file-wide lock is taken after a
//     section that never ended (counters in the change word's slots), when an account or
//     manager mutex is found abandoned (RecoverDeadWriters), and when the change word has
//     moved while a scope transaction of some writer is open.
// Power loss: a durable scope that did not write early is atomic across it; file-wide
// sections and non-durable scopes are atomic against kills only.
//
// Lock rule: every method runs under the owning storage's lock (asserted), and a
// transaction is only touched by the storage on behalf of its own thread, except that
// spilling and closing write every transaction's blocks.
#pragma once

#include <memory>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sync/critical_section.h"
#include "storage/engine/block_file.h"
#include "storage/engine/block_slot_cache.h"
#include "storage/engine/block_storage_format.h"
#include "storage/engine/operation_scope.h"
#include "storage/engine/write_journal.h"

// The writes of one thread's lock scope.
struct BlockTransaction {
  std::thread::id thread;
  std::unique_ptr<CWriteJournal> journal;  // from the pool once a pre-image is kept
  std::unordered_set<DWORD> journaled;     // blocks whose pre-image the journal holds
  std::unordered_set<DWORD> fresh;         // blocks the scope allocated: no pre-image
  std::vector<DWORD> frees;                // freed once the scope has committed
  size_t dirty = 0;
  bool counted = false;  // counted as open in the word's scope slots
};

class CBlockWriteBack {
 public:
  // `owner` is registered with a thread's scope when its transaction begins.
  CBlockWriteBack(platform::CriticalSection& lock, CBlockFile& file, CBlockSlotCache& cache,
                  const BlockStorageHeader& header, IDeferredWrites* owner)
      : m_lock(lock), m_file(file), m_cache(cache), m_header(header), m_owner(owner) {}
  CBlockWriteBack(const CBlockWriteBack&) = delete;
  CBlockWriteBack& operator=(const CBlockWriteBack&) = delete;

  // Forgets every transaction and journal (before another file is opened).
  void Reset();

  // The calling thread's transaction: as it is, or begun.
  BlockTransaction* Find();
  BlockTransaction* Take();
  // The clean cached block `cached` becomes a change of the calling thread's transaction,
  // its pre-image kept first; false when it cannot be.
  bool HoldDirty(CachedBlock* cached);
  // The block, header and zeros, as a dirty block of the calling thread's transaction,
  // which allocated it; null when it cannot be held so.
  CachedBlock* NewScopeBlock(DWORD block, DWORD link);

  // Before a write in place outside the cache: the current thread's transaction keeps
  // the block's pre-image from the file and writes its journal.
  bool ProtectInScope(DWORD block, UINT64 at);
  // Before a write in place inside a file-wide section: the pre-image of the bytes goes
  // to the file-wide journal.
  bool ProtectFileWide(UINT64 at, DWORD count);
  HRESULT CommitFileWide();
  // Blocks freed inside the file-wide section, freed once it has committed.
  std::vector<DWORD>& FileWideFrees() { return m_fileWideFrees; }

  // Writes the transaction's dirty blocks in place; with `commit`, ends the transaction
  // (synced when durable) and moves what it freed to *frees.
  HRESULT WriteBackTransaction(BlockTransaction* transaction, bool commit, bool durable, std::vector<DWORD>* frees);
  // Every transaction writes early and stays open; true when any did.
  bool SpillAll();
  // The open transactions, in the order they began.
  std::vector<BlockTransaction*> Open() const;
  // Writes a dirty block back on its own (before it is freed).
  HRESULT WriteBackBlock(DWORD block);

  // Rolls back dead writers' journals; the caller holds the file-wide lock. True when the
  // file changed (what is cached is stale).
  bool RecoverDead();

 private:
  // The transaction's journal, from the pool or new; null on failure.
  CWriteJournal* JournalOf(BlockTransaction* transaction);
  // Keeps the pre-image of `block` (whole, `bytes`) unless the transaction has it or
  // allocated the block.
  bool KeepPreImage(BlockTransaction* transaction, DWORD block, const BYTE* bytes);
  // Writes what the transaction's journal holds in memory (synced when asked, or only
  // synced when nothing waits); the first time, counts the transaction as open.
  bool HardenJournal(BlockTransaction* transaction, bool sync);
  void CountOpen(BlockTransaction* transaction);
  HRESULT WriteRuns(std::vector<size_t>& dirty);

  platform::CriticalSection& m_lock;
  CBlockFile& m_file;
  CBlockSlotCache& m_cache;
  const BlockStorageHeader& m_header;
  IDeferredWrites* m_owner;
  std::vector<std::unique_ptr<BlockTransaction>> m_transactions;
  std::vector<std::unique_ptr<CWriteJournal>> m_journalPool;  // idle scope journals
  std::unique_ptr<CWriteJournal> m_fileWideJournal;
  bool m_fileWideOpen = false;     // the section's journal has begun
  bool m_fileWideCounted = false;  // counted as open in the word's file-wide slots
  std::vector<DWORD> m_fileWideFrees;  // freed once the section has committed
  std::vector<std::pair<UINT64, DWORD>> m_fileWideProtected;  // regions the journal holds
};
