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
// Crash atomicity. Every transaction commits in the redo log (redo_writer.h draws the
// protocol) before its blocks are written in place, so that after a kill at any
// instruction, and after a power cut once a durable commit's sync returned, the file
// holds all of a transaction or none of it:
//   - A thread's lock scope is one transaction. At its end, under the file-wide lock, what
//     it changed goes to the log as one batch (synced when a flush made the scope durable:
//     its only sync), then its blocks in place. The cache tracks the byte ranges a scope
//     changed of each dirty block (changed_ranges.h); the batch carries those ranges, or
//     the whole block where the log needs it (redo_writer.h, "Changed ranges"). A scope whose dirty blocks overflow the
//     cache, or that calls out of the engine, writes in place early (spills): its undo
//     journal (write_journal.h) holds the pre-images of what it wrote early, and the
//     pages it lands on are based in the log first. Blocks the scope allocated itself
//     need no pre-image (nothing outside the scope points at them).
//   - A file-wide section (outermost LockFileWide .. UnlockFileWide: allocation, freeing,
//     the stream directory, the data store) writes in place as it goes, each write's
//     pre-image in the process's file-wide journal and its page based, and commits its
//     writes as one batch at its unlock. Other writers may build on it at once; a durable
//     commit after it syncs it too, since it lies earlier in the same log.
//   - Blocks freed inside a scope are freed once the scope has committed, and blocks freed
//     inside a file-wide section once it has: what is rolled back never points at a freed
//     block. A dead writer's allocations stay allocated. This class hands the frees back
//     to the storage, which frees them.
//   - A commit that fails (the log cannot be written or synced) is undone: the batch is
//     taken back, the early writes are rolled back from the journal, the held blocks are
//     dropped, and the failure goes to the caller. A write in place that fails after the
//     commit leaves the batch marked applying: the next holder of the file-wide lock (in
//     any process) writes it again from the log.
//   - Recovery (RecoverDead) rolls back the journals of dead writers (told by the lock that
//     guarded each, write_journal.h; found at their families' names: a guard's, the
//     sections', the one a batch marked applying notes) and replays a batch whose writer
//     died while applying it, under the file-wide lock:
//     when the file is opened, when the file-wide lock is taken after a section that never
//     ended (counters in the change word's slots), when an account or manager mutex is
//     found abandoned, and when the change word has moved while a transaction of some
//     writer is counted open or a batch is applying.
// A scope that is not durable is atomic against kills; after a power cut it and what came
// after the last durable commit may be lost.
//
// Lock rule: every method runs under the owning storage's lock, borrowed as m_lock, which
// guards this state and the header (asserted by each method reached from outside, required
// by the helpers), and a transaction is only touched by the storage on behalf of its own
// thread, except that spilling and closing write every transaction's blocks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_slot_cache.h"
#include "storage/engine/blocks/block_storage_format.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/blocks/redo_writer.h"
#include "storage/engine/log/write_journal.h"

// The writes of one thread's lock scope.
struct BlockTransaction : DirtyBlockOwner {
  std::thread::id thread;
  uint64_t writer = 0;    // the thread's mark, as its journal names it
  std::u16string guard;   // the named mutex the thread held when the transaction began
                          // (operation_scope.h), held until it commits; empty: none
  std::unique_ptr<CWriteJournal> journal;  // from the pool once a pre-image is kept
  std::unordered_set<DWORD> journaled;     // blocks whose pre-image the journal holds
  std::unordered_set<DWORD> fresh;         // blocks the scope allocated: no pre-image
  std::unordered_set<DWORD> appended;      // of those, the ones appended to the file
  std::unordered_set<DWORD> spilled;       // blocks the scope wrote in place early
  std::unordered_set<DWORD> placed;        // of those, appended ones its batch leaves out (PlaceAppended)
  std::vector<DWORD> frees;                // freed once the scope has committed
  std::vector<std::function<void()>> afterCommit;  // run once the scope has committed
  bool counted = false;  // counted as open in the word's scope slots
  bool doomed = false;   // a file-wide section it relied on was undone: it cannot commit
};

class CBlockWriteBack {
 public:
  // `owner` is registered with a thread's scope when its transaction begins.
  CBlockWriteBack(platform::CriticalSection& lock, CBlockFile& file, CBlockSlotCache& cache,
                  const BlockStorageHeader& header, CRedoWriter& redo, IDeferredWrites* owner)
      : m_lock(lock), m_file(file), m_cache(cache), m_header(header), m_redo(redo), m_owner(owner) {}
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

  // Before a write in place outside the cache (the caller holds the file-wide lock): the
  // current thread's transaction keeps the block's pre-image from the file, writes its
  // journal and counts the block as written early.
  bool ProtectInScope(DWORD block, UINT64 at);
  // Before a write in place inside a file-wide section: the pre-image of the bytes goes
  // to the file-wide journal.
  bool ProtectFileWide(UINT64 at, DWORD count);
  // Commits the section in the redo log, then its journal; on failure the section is
  // rolled back (the caller drops what it cached) and the thread's scope doomed.
  HRESULT CommitFileWide();
  // Undoes the section (a write of it failed): its journal is rolled back, its recorded
  // writes dropped, the thread's scope doomed.
  void AbortFileWide();
  // Blocks freed inside the file-wide section, freed once it has committed.
  std::vector<DWORD>& FileWideFrees() {
    m_lock.AssertHeld();
    return m_fileWideFrees;
  }

  // Writes the transaction's dirty blocks in place early; it stays open.
  HRESULT Spill(BlockTransaction* transaction);
  // Commits the transaction (the caller holds the file-wide lock): redo log (synced when
  // durable), in place, journal; moves what it freed to *frees. On failure nothing of it
  // reaches the file and *undone is set: the caller drops what it cached. A batch that
  // does not fit in the redo log's bound now (another process holds a transaction open)
  // leaves out the blocks the scope appended, written in place first (PlaceAppended), and
  // tries again. With `mayWait`, one that still does not fit (E_STORAGE_LOG_BUSY) leaves
  // the transaction open, for the caller to commit again after a wait.
  HRESULT Commit(BlockTransaction* transaction, bool durable, std::vector<DWORD>* frees, bool* undone,
                 bool mayWait = false);
  // Every transaction writes early and stays open; true when any did.
  bool SpillAll();
  // The open transactions, in the order they began.
  std::vector<BlockTransaction*> Open() const;
  // Writes a dirty block back on its own (before it is freed).
  HRESULT WriteBackBlock(DWORD block);

  // Rolls back dead writers' journals and replays a batch left applying; the caller holds
  // the file-wide lock. True when the file changed (what is cached is stale). The journals
  // read are those at the names of the scopes under `guards` (u"": scopes under none);
  // the sections' names too when another's file-wide section is counted open or a batch is
  // marked applying, and those of the family the batch's note names (redo_log.h); every
  // one beside the database when `all` says so or the batch has no note (an earlier
  // version's). After a pass over every journal the word's counts of open transactions
  // are set to the journals found open (a member may have written them: counts that never
  // close would keep every checkpoint off).
  bool RecoverDead(const std::vector<std::u16string>& guards, bool all = false);
  // The guards whose journals a take of `guard` reads: its own and the scopes' under none.
  static std::vector<std::u16string> GuardsOf(std::u16string_view guard);
  // The note of a scope's batch (redo_log.h): kNotedFamily and its journal's family while
  // that journal is hot, else 0 (nothing to roll back), as a section's batch notes.
  static constexpr uint64_t kNotedFamily = uint64_t(1) << 63;
  static uint64_t NoteOf(const BlockTransaction& transaction);
  // Sets the word's counts of open transactions to those `recovered` found open when it
  // read every journal (else counts its rollbacks as closed); under the file-wide lock.
  void MendCounts(const CWriteJournal::Recovered& recovered);
  // Whether a dead writer's journal could not be rolled back: nothing is written early or
  // committed until it is (Owed tries again first).
  bool Owed();
  // Takes the file-wide lock for writes in place outside a section (a spill, an early
  // write). Its outermost take settles what a dead writer left first, as LockFileWide
  // does: a batch under way stays the redo log's last until it is written again.
  bool EnterWide();
  bool OwesRollback() const {
    m_lock.AssertHeld();
    return m_owed;
  }
  // How many of this storage's transactions are counted open in the word.
  uint64_t CountedOpen() const;

 private:
  // The transaction's journal, from the pool or new; null on failure.
  CWriteJournal* JournalOf(BlockTransaction* transaction) REQUIRES(m_lock);
  // Keeps the pre-image of `block` (whole, `bytes`) unless the transaction has it or
  // allocated the block.
  bool KeepPreImage(BlockTransaction* transaction, DWORD block, const BYTE* bytes) REQUIRES(m_lock);
  // Writes what the transaction's journal holds in memory; the first time, under the
  // file-wide lock, in the redo log's generation, and counts the transaction as open.
  bool HardenJournal(BlockTransaction* transaction) REQUIRES(m_lock);
  void CountOpen(BlockTransaction* transaction) REQUIRES(m_lock);
  // The slots of the transaction's dirty blocks; false when they cannot be listed.
  bool DirtySlots(BlockTransaction* transaction, std::vector<size_t>* dirty) REQUIRES(m_lock);
  HRESULT WriteRuns(std::vector<size_t>& dirty) REQUIRES(m_lock);
  // Writes blocks of a committed batch (or blocks nothing points at yet) in place: no base,
  // nothing recorded.
  HRESULT WriteCommitted(std::vector<size_t>& dirty) REQUIRES(m_lock);
  // The transaction's batch: its dirty blocks (`dirty`, its slots), and the after-images of
  // what it wrote early and is not placed, read into `early`.
  HRESULT Batch(BlockTransaction* transaction, const std::vector<size_t>& dirty,
                std::vector<std::unique_ptr<BYTE[]>>* early, std::vector<CRedoWriter::BlockChange>* blocks)
      REQUIRES(m_lock);
  // Under the file-wide lock: writes in place the blocks the transaction appended (and
  // still alone points at) that no batch of the log's generation touches, syncs the
  // database, and leaves them out of the transaction's batch from then on, the generation
  // marked (redo_writer.h, Placed blocks). Nothing points at them until the batch commits,
  // so they need no pre-image, and a scope that is undone leaves them unused. True when
  // any was placed; false leaves the batch as it was (what was written goes in it whole).
  bool PlaceAppended(BlockTransaction* transaction) REQUIRES(m_lock);
  // Gives the transaction's journal, committed, back to the pool.
  void PoolJournal(BlockTransaction* transaction) REQUIRES(m_lock);
  // Forgets the file-wide section's journal; a hot one is left to recovery.
  void LeaveFileWideJournal() REQUIRES(m_lock);
  // Whether a replay of the log's disk takes back every write in place of `dirty` but those of
  // blocks the transaction appended.
  bool TakenBackAtReplay(BlockTransaction* transaction, const std::vector<size_t>& dirty) REQUIRES(m_lock);
  // The paths of this storage's journals.
  std::vector<std::string> OwnJournals() const REQUIRES(m_lock);
  // Undoes an uncommitted transaction: drops its blocks, rolls back what it wrote early.
  void Undo(BlockTransaction* transaction) REQUIRES(m_lock);
  void Forget(BlockTransaction* transaction) REQUIRES(m_lock);

  platform::CriticalSection& m_lock;
  CBlockFile& m_file;
  CBlockSlotCache& m_cache;
  const BlockStorageHeader& m_header GUARDED_BY(m_lock);
  CRedoWriter& m_redo;
  IDeferredWrites* m_owner;
  std::vector<std::unique_ptr<BlockTransaction>> m_transactions GUARDED_BY(m_lock);
  std::vector<std::unique_ptr<CWriteJournal>> m_journalPool GUARDED_BY(m_lock);  // idle scope journals
  std::unique_ptr<CWriteJournal> m_fileWideJournal GUARDED_BY(m_lock);
  bool m_owed GUARDED_BY(m_lock) = false;                       // a dead writer's rollback failed (Owed)
  std::vector<std::u16string> m_owedGuards GUARDED_BY(m_lock);  // the pass that failed, as Owed repeats it
  std::vector<uint64_t> m_owedFamilies GUARDED_BY(m_lock);
  bool m_owedAll GUARDED_BY(m_lock) = false;
  bool m_fileWideOpen GUARDED_BY(m_lock) = false;         // the section's journal has begun
  bool m_fileWideCounted GUARDED_BY(m_lock) = false;      // counted as open in the word's file-wide slots
  std::vector<DWORD> m_fileWideFrees GUARDED_BY(m_lock);  // freed once the section has committed
  std::vector<std::pair<UINT64, DWORD>> m_fileWideProtected GUARDED_BY(m_lock);  // regions the journal holds
};
