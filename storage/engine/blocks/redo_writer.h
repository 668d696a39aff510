// CRedoWriter: a block storage's side of the redo log (redo_log.h): what it appends, when
// it syncs, and how the log is replayed and reset.
//
// Every transaction that reaches the database file commits in the log first, under the
// file-wide lock, which it keeps until its blocks are written in place:
//
//   lock scope (block_write_back.h)      file-wide section (block_storage.h)
//   --------------------------------     ------------------------------------
//   applying slot := log end             (writes in place as it goes, each one
//   append batch: every block the         recorded, its page based first)
//     scope wrote, its after-image       applying slot := log end
//   durable: sync the log  <- the one    append batch: the recorded writes
//     sync of a durable scope;           section's journal committed
//     Unlock(kFlush) may return after it      applying slot := 0
//   write the blocks in place (no sync)
//   scope's journal committed (if hot)
//   applying slot := 0
//
// A batch marked applying begins with a note (redo_log.h): the family of the scope's journal
// while that is hot (CBlockWriteBack::NoteOf), else 0, as for a section.
//
// A scope that is not durable goes the same way without the sync: its batch holds every
// block it changed, the blocks it appended too, so that whatever writes them in place
// later (a spill, a file-wide section) finds them in the log, and a replay rebuilds them.
// Its writes in place may reach the disk before its batch does (the kernel writes pages
// back when it likes), so it makes them only where a replay of the log's disk takes them
// back (TakenBackAtReplay) or nothing counted reaches them before the batch commits (its
// appended blocks); where one is neither, the scope commits as a durable one does.
//
// Bases. A write in place before its transaction commits (a spill, a file-wide section)
// may reach the disk while the log does not; so the page it lands on first gets a base: a
// batch with the page's present bytes, synced before the write, once per page and log
// generation in this process. Pages past the file's end when the generation began (or
// past its end now: a rollback may have cut it since) need none: they hold nothing to
// keep, and every block appended there in the generation reaches the log in a batch that
// holds it whole (a scope's or a section's) before any batch that points at it, so a
// replay rebuilds it wherever it is reachable. Nor do a scope's own appended blocks when it spills them: no
// counted block reaches them until its batch says so.
//
// Placed blocks. A scope whose batch does not fit in the log's bound while another
// transaction is held open writes the blocks it appended in place instead, where no batch
// of the generation touches them, syncs the database, and leaves them out of its batch
// (CBlockWriteBack::Commit): the database's disk holds them before the batch that points at
// them commits, and no replay writes over them. Such blocks break the rule above that a
// block appended in the generation reaches the log whole, so the generation is marked
// (bit 39 of the word's log slot, below): until the next checkpoint every process bases,
// and takes as taken back at replay, only what it would for a block that was in the file
// when the generation began (AppendedFrom).
//
// Held-back growth. A section that only grows the file for a scope (HoldBackSection) goes
// to the log with that process's next batch, carrying the bytes the file holds there at
// the append, not at the section's end: another writer may have grown the file since and
// logged a newer header, and replay is in log order.
//
// Changed ranges. A scope's batch carries, of a block this process already logged whole
// in the log's generation, only the ranges the scope changed (changed_ranges.h): every
// change of the block since its whole image is in the log, and under the file-wide lock
// the file holds the rest of it as the batch expects, so a replay of the generation from
// its start rebuilds the block even over an in-place write that was torn. The first time,
// and whenever the block was written in place outside a batch (a spill, a scope's own new
// block) or its ranges are not known, the whole block goes, as a checkpoint leaves only
// the database. Other processes keep their own record: at worst a block goes whole twice.
//
// Change word's log slot (kSlotLog), 64 bits:
//   bits 0..38   end: where the next batch goes; 0 while a reset is under way
//   bit  39      blocks a scope appended were written in place outside the log in this
//                generation (MarkPlaced): no process takes a block past the file's end
//                when it first saw the generation for one the log rebuilds
//   bit  40      a sync of the database failed: what the log holds may be missing from
//                the database's disk, so the next checkpoint, in any process, writes the
//                log into the database again before it resets it
//   bit  41      a sync of the log failed: batches before the end may be missing from the
//                log's disk (a failed sync may drop them, and a later one does not say
//                so), so no process appends before a checkpoint has made the database
//                hold them; an append that cannot checkpoint first (a transaction is
//                open) fails, and the next checkpoint of any process clears the flag
//   bits 42..63  generation, wrapping from 2^22 - 1 to 1 (never 0: a word of 0 means
//                unknown); the log's header holds it whole
//
// Checkpoints, recovery (a replay of the log, a dead writer's batch redone), the finish of
// a reset a writer left half done, and the mend of what a member wrote: redo_recovery.cpp.
//
// Lock rule: under the owning storage's lock, which the writer borrows as m_lock: its state
// is guarded by it, each method reached from outside asserts it and the helpers require it;
// Commit, CommitSection, RedoPending, ReplayAll and Checkpoint also under the file-wide
// lock (asserted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/changed_ranges.h"
#include "storage/engine/log/redo_log.h"

class CRedoWriter {
 public:
  static constexpr uint64_t kCheckpointBytes = 12u << 20;
  static constexpr DWORD kPage = 4096;

  CRedoWriter(platform::CriticalSection& lock, CBlockFile& file) : m_lock(lock), m_file(file) {}
  CRedoWriter(const CRedoWriter&) = delete;
  CRedoWriter& operator=(const CRedoWriter&) = delete;

  // Opens the log of the file's database; false when it cannot (nothing can commit then).
  bool Open();
  void Close();
  bool Active() const {
    m_lock.AssertHeld();
    return m_log != nullptr;
  }

  // The log generation in force, whole; 0 when there is no log or none is known.
  uint64_t Generation();
  // The generation the log's header names; 0 when it names none.
  uint64_t StoredGeneration();
  // Whether the log holds any batch.
  bool Used() const;
  // Whether the log's file holds more than its header (blocks a reset kept) while its
  // state is known: an unknown one may hold batches no replay has reached.
  bool Kept() const;
  // Whether the log's state is unknown to every process: a full recovery is due.
  bool StateUnknown() const;

  // Before any write in place that is not the write of a committed batch: bases the
  // pages it lands on and, inside a file-wide section, records it (null `bytes`: zeros; no
  // bytes and no count: the file grows to `at`). False: the write must not be made.
  bool BeforeWrite(UINT64 at, const void* bytes, DWORD count);
  // Bases the pages of `regions` in one batch.
  bool Base(const std::vector<std::pair<UINT64, DWORD>>& regions);

  // Appends the file-wide section's recorded writes as one batch and marks it applying
  // (S_FALSE: it wrote nothing); Applied ends it once the section's journal is committed.
  HRESULT CommitSection();
  void DropSection() {
    m_lock.AssertHeld();
    m_section.clear();
    m_holdBackSection = false;
  }
  // The section now open only grows the file for the calling thread's scope (new blocks
  // counted in the header): its batch may wait for this process's next batch, which
  // every commit of that scope appends. Others may count on the growth at once: nothing
  // but the header's count changed, which every later header write carries too.
  void HoldBackSection() {
    m_lock.AssertHeld();
    m_holdBackSection = true;
  }
  // A block of a scope's batch: its after-image, `length` bytes at file offset `at`, and
  // the ranges of it the scope changed (null: not known).
  struct BlockChange {
    UINT64 at;
    const BYTE* bytes;
    DWORD length;
    const ChangedRanges* changed;
  };
  // Appends a scope's batch (synced when durable) and marks it applying; the caller writes
  // the blocks in place, then calls Applied. E_STORAGE_LOG_BUSY, with nothing appended,
  // when the batch does not fit in the log's bound now (WithinBounds). A block goes whole the first time this
  // process logs it in the log's generation, and where its ranges are not known; else
  // only its changed ranges go (see "Changed ranges" above).
  // The batch's note (redo_log.h) is `note`, a section's 0.
  HRESULT Commit(const std::vector<BlockChange>& blocks, bool durable, uint64_t note = 0);
  // Under the file-wide lock: the byte ranges of the database the generation's batches
  // write (sorted, merged); false when the log cannot be read to its end in force.
  bool LoggedRanges(std::vector<std::pair<uint64_t, uint64_t>>* ranges);
  // Under the file-wide lock, before a scope writes blocks in place that its batch will
  // not carry (see Placed blocks above): marks the generation in the word.
  void MarkPlaced();
  // A block written in place outside any batch (a spill): its next batch carries it whole.
  void WrittenOutside(UINT64 at) {
    m_lock.AssertHeld();
    m_whole.erase(at);
  }
  // Whether a replay of what the log's disk holds rebuilds the block at `at` whatever the
  // database's disk holds of it: it lies past the file's end when this process first saw
  // the generation (appended in it); this process logged it whole in the generation, with
  // every later change, and synced the log since; or the pages it lies on are based. A
  // scope that is not durable writes in place only such blocks (and its own appended ones).
  bool TakenBackAtReplay(UINT64 at, DWORD length);
  void Applied();
  // While a committed batch is written in place, writes are not based or recorded.
  void SetApplying(bool applying) {
    m_lock.AssertHeld();
    m_applying = applying;
  }
  // While a scope writes early under the file-wide lock, its writes are based, not
  // recorded as the section's.
  void SetSpilling(bool spilling) {
    m_lock.AssertHeld();
    m_spilling = spilling;
  }
  // Whether this process appended to the log since it last synced it; SyncLog syncs it.
  bool Unsynced() const {
    m_lock.AssertHeld();
    return m_unsynced;
  }
  bool SyncLog();

  // Replays the batch of a writer that died (or failed) while applying it. True when
  // there was none or it is done; *changed when the file was written. A scope that died
  // writing its committed batch in place left its journal hot: that journal is rolled back
  // before the batch is written again, never after it, so unless `settled` (the caller's
  // recovery just read the journals the batch's note names, or every one) the storage's
  // recovery runs first (SetSettle), and
  // the batch waits while a dead writer's journal could not be rolled back.
  bool RedoPending(bool* changed, bool settled = false);
  // The note of the batch marked applying (redo_log.h): which family of journals its
  // writer may have left hot. kNone also where no batch is marked or none can be whole.
  CRedoLog::Noted ApplyingNote(uint64_t* note);
  // Full recovery's replay (the journals are rolled back first); true when done. Failed
  // or stopped (`stop`, may be null), the word stays as it was: the next full recovery
  // replays the whole log again.
  bool ReplayAll(bool* changed, CRecoveryStop* stop = nullptr);
  // Ends the log's generation as a checkpoint does, and cuts the log's file to its header
  // when `cut` says so (else keeps its blocks for the next generation); true when done.
  bool Checkpoint(bool cut) {
    m_lock.AssertHeld();
    return Checkpoint(cut, 0);
  }
  // A checkpoint is due: the log has grown past its bound, or a sync of it failed.
  bool Grown() const;
  // Before an append of `adding` bytes: past kCheckpointBytes, or where the append would
  // take the end past CRedoLog::kKeepBytes, a checkpoint is tried; false (traced) where it
  // still would, so that the bound is met by the batch that crosses it and never by the
  // batches after it: a checkpoint that cannot run (a transaction held open) stops that
  // batch instead of growing the log without bound. A batch larger than the bound goes
  // into an empty log, which nobody's open transaction holds (the checkpoint that follows
  // it under the same hold of the file-wide lock runs, PastBound). Only the storage whose
  // own transactions are all that is counted open goes on (`ownOpen`, SetOwnOpen), until
  // they end.
  bool WithinBounds(uint64_t adding = 0);
  // Whether the log's end lies past CRedoLog::kKeepBytes: a checkpoint is due before the
  // file-wide lock is let go.
  bool PastBound() const {
    m_lock.AssertHeld();
    return m_log && State().end > CRedoLog::kKeepBytes;
  }
  // Set by the owner's constructor, before the lock is shared.
  void SetOwnOpen(std::function<uint64_t()> ownOpen) NO_THREAD_SAFETY_ANALYSIS { m_ownOpen = std::move(ownOpen); }
  // Runs before a checkpoint that finds a transaction counted open or a batch marked
  // applying: the storage's recovery (dead writers' journals, and the counts in the word,
  // which a member may have written).
  // Set by the owner's constructor, before the lock is shared.
  void SetSettle(std::function<void()> settle) NO_THREAD_SAFETY_ANALYSIS { m_settle = std::move(settle); }
  // Under the file-wide lock, when the word's log state does not lead to the log's header
  // or to the end of its batches: every member of the product group may write the word and
  // the log, so they are made to agree again. A log whose chain, from its header, still
  // reaches the word's end gives the word its generation and the chain's end (and a mark
  // of a batch under way that lies past them is taken away); a log that lost its header or
  // batches before the word's end (cut, overwritten) starts over (StartOver), its batches
  // being in the database already. False when that could not be done now (a transaction is
  // open): a checkpoint is then due.
  bool Mend();
  // After a failed sync of the log (in any process), a checkpoint; false when one was due
  // and could not be made. Every append makes it first.
  bool CheckpointAfterFailedLogSync();
  // A sync of the database failed (`error`: its errno), under the file-wide lock: marked in
  // the word (bit 40). A sync made before the lock (CBlockStorage::Checkpoint) reports here.
  void DatabaseSyncFailed(int error);

 private:
  struct LogState {
    uint64_t generation = 0;  // as the word holds it (wrapped)
    uint64_t end = 0;
    bool syncFailed = false;     // of the database
    bool logSyncFailed = false;  // of the log
    bool placed = false;         // blocks were written in place outside the log (MarkPlaced)
  };
  // The generation as the word holds it: 1 .. 2^22 - 1, wrapping, never 0.
  static uint64_t Wrapped(uint64_t generation);
  LogState State() const;
  void SetState(const LogState& state);
  // The word with `generation` and `end`, its flags kept.
  void SetEnd(uint64_t generation, uint64_t end);
  // Whether a sync of the log failed (in any process) since the last checkpoint.
  bool LogSyncFailed() const REQUIRES(m_lock);
  // Marks a failed sync of the log, in the word when the file-wide lock can be taken.
  void NoteLogSyncFailed() REQUIRES(m_lock);
  // The header of the generation in force, read again when the generation moved.
  bool Header(CRedoLog::Header* header) REQUIRES(m_lock);
  // The same, mending the word or the log first when they do not agree; under the file-wide lock.
  bool MendedHeader(CRedoLog::Header* header) REQUIRES(m_lock) { return Header(header) || (Mend() && Header(header)); }
  // The checkpoint; `after` not 0: the log lost batches the word counts on, so nothing of
  // it is written into the database again, and the new generation follows `after` too.
  bool Checkpoint(bool cut, uint64_t after) REQUIRES(m_lock);
  // A checkpoint after the log lost batches (or its header) under its writers: the
  // database's disk takes what they wrote in place, and a new generation clears every
  // process's record of blocks logged whole and of its synced end. `after`: the last whole
  // generation known (0: none). False as Mend.
  bool StartOver(uint64_t after) REQUIRES(m_lock);
  // Finishes a reset a writer left half done (the word's end is 0); under the file-wide lock.
  // Runs the storage's recovery (SetSettle) unless none is set or it is running already;
  // whether it ran.
  bool Settle() REQUIRES(m_lock);
  bool FinishReset() REQUIRES(m_lock);
  // Sets the log aside and begins a new one (set_aside.h says `why`).
  bool SetLogAside(const char16_t* why) REQUIRES(m_lock);
  // Replays the log from `from`, at most `batches` batches, into the database.
  CRedoLog::Replayed ReplayInto(const CRedoLog::Header& header, uint64_t from, size_t batches, bool* changed,
                                uint64_t* end, CRecoveryStop* stop = nullptr) REQUIRES(m_lock);
  // Appends a batch at the end in force and moves the end; false (and nothing appended)
  // on failure. `withHeld`: the growth sections held back go first, read from the file
  // (only where every earlier batch is written in place and no section of this thread
  // is open, whose writes the file holds but the batch would not). With `start`, the batch
  // is marked applying before the end moves past it, begins with the note `note`, and
  // *start receives where it begins.
  bool AppendBatch(const std::vector<CRedoLog::Frame>& frames, bool withHeld, uint64_t* start = nullptr,
                   uint64_t note = 0) REQUIRES(m_lock);
  // Forgets the pages based under an older generation.
  void FollowGeneration() REQUIRES(m_lock);
  // Where the blocks appended in the generation begin, as this process can tell: the
  // file's length when it first saw the generation, or its length now once the generation
  // is marked placed (the placed blocks lie below it, the log does not rebuild them).
  UINT64 AppendedFrom() REQUIRES(m_lock);
  bool WriteDatabase(uint64_t at, const BYTE* bytes, DWORD count);
  // A failed sync is marked in the word (DatabaseSyncFailed).
  bool SyncDatabase();

  // The frames of a scope's blocks: whole or their changed ranges, by m_whole.
  bool ChangeFrames(const std::vector<BlockChange>& blocks, std::vector<CRedoLog::Frame>* frames) const
      REQUIRES(m_lock);

  platform::CriticalSection& m_lock;
  CBlockFile& m_file;
  std::unique_ptr<CRedoLog> m_log GUARDED_BY(m_lock);
  // Blocks (by file offset) this process logged whole in the log's generation m_wholeGeneration
  // (whole, as the header holds it), with every later change of them in the log; each with
  // the log's end after the batch that logged it whole.
  uint64_t m_wholeGeneration GUARDED_BY(m_lock) = 0;
  std::unordered_map<uint64_t, uint64_t> m_whole GUARDED_BY(m_lock);
  // Where this process last synced the log: the word's generation and end before the sync.
  uint64_t m_syncedGeneration GUARDED_BY(m_lock) = 0;
  uint64_t m_syncedEnd GUARDED_BY(m_lock) = 0;
  CRedoLog::Header m_header GUARDED_BY(m_lock);        // of m_headerGeneration
  uint64_t m_headerGeneration GUARDED_BY(m_lock) = 0;  // 0: not read
  uint64_t m_basedGeneration GUARDED_BY(m_lock) = 0;
  UINT64 m_basedLimit GUARDED_BY(m_lock) = 0;  // the file's length when the based generation was first seen
  std::unordered_set<uint64_t> m_based GUARDED_BY(m_lock);  // pages based in m_basedGeneration
  struct Recorded {
    UINT64 at;
    DWORD count;
    std::vector<BYTE> bytes;  // empty: zeros, or with no count the file's least length
  };
  std::vector<Recorded> m_section GUARDED_BY(m_lock);  // the file-wide section's writes, in order
  std::vector<Recorded> m_pending GUARDED_BY(m_lock);  // growth sections held back (HoldBackSection)
  bool m_holdBackSection GUARDED_BY(m_lock) = false;
  void HoldBack() REQUIRES(m_lock);
  bool m_applying GUARDED_BY(m_lock) = false;
  bool m_spilling GUARDED_BY(m_lock) = false;
  bool m_unsynced GUARDED_BY(m_lock) = false;
  // A sync of the log failed, or a reset left it in no known state: what it held before may
  // be gone from the disk whatever a later sync says, so a checkpoint comes before the next
  // append (the word carries it to other processes, redo_writer.h).
  bool m_logSyncFailed GUARDED_BY(m_lock) = false;
  std::function<void()> m_settle GUARDED_BY(m_lock);
  std::function<uint64_t()> m_ownOpen GUARDED_BY(m_lock);
  bool m_settling GUARDED_BY(m_lock) = false;
  bool m_boundTraced GUARDED_BY(m_lock) = false;  // the end past kKeepBytes was traced since the last checkpoint
};
