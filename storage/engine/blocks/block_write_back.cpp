#include "storage/engine/blocks/block_write_back.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/interfaces/storage_results.h"
#include "common/trace/trace.h"
#include "platform/fs/share_mode.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/base/recovery_stop.h"
#include "storage/engine/blocks/file_wide_wait.h"

void CBlockWriteBack::Reset() {
  m_lock.AssertHeld();
  m_transactions.clear();
  m_journalPool.clear();
  m_fileWideJournal.reset();
}

BlockTransaction* CBlockWriteBack::Find() {
  m_lock.AssertHeld();
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& transaction : m_transactions)
    if (transaction->thread == self) return transaction.get();
  return nullptr;
}

BlockTransaction* CBlockWriteBack::Take() {
  m_lock.AssertHeld();
  if (BlockTransaction* found = Find()) return found;
  try {
    m_transactions.push_back(std::make_unique<BlockTransaction>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  m_transactions.back()->thread = std::this_thread::get_id();
  m_transactions.back()->writer = CWriteJournal::ThisWriter();
  try {
    m_transactions.back()->guard.assign(CLockScope::Guard());
  } catch (const std::bad_alloc&) {
    // No guard: its journal is its writer's while the writer's flock lasts.
  }
  // Whatever the transaction holds is settled when the thread's scope ends.
  CWriteBack::Defer(m_owner);
  return m_transactions.back().get();
}

std::vector<BlockTransaction*> CBlockWriteBack::Open() const {
  m_lock.AssertHeld();
  std::vector<BlockTransaction*> open;
  for (const auto& transaction : m_transactions) open.push_back(transaction.get());
  return open;
}

bool CBlockWriteBack::HoldDirty(CachedBlock* cached) {
  m_lock.AssertHeld();
  // The clean copy is what the file holds: the pre-image, kept before the change.
  BlockTransaction* transaction = Take();
  if (!transaction || !KeepPreImage(transaction, cached->block, cached->bytes)) return false;
  m_cache.MarkDirty(cached, transaction);
  CWriteBack::Defer(m_owner);
  return true;
}

CachedBlock* CBlockWriteBack::NewScopeBlock(DWORD block, DWORD link) {
  m_lock.AssertHeld();
  BlockTransaction* transaction = Take();
  if (!transaction) return nullptr;
  try {
    transaction->fresh.insert(block);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  CachedBlock* slot = m_cache.Place(block, m_header.blockLength);
  if (!slot) return nullptr;
  std::memset(slot->bytes, 0, slot->length);
  EncodeBlockHeader(block, link, slot->bytes);
  m_cache.MarkDirty(slot, transaction);
  slot->changed.SetWhole();  // nothing of what the file holds there stays
  m_file.Changed();
  return slot;
}

CWriteJournal* CBlockWriteBack::JournalOf(BlockTransaction* transaction) {
  if (transaction->journal) return transaction->journal.get();
  if (!m_journalPool.empty()) {
    transaction->journal = std::move(m_journalPool.back());
    m_journalPool.pop_back();
  } else {
    // Its file is made at its first write, under the file-wide lock (HardenJournal).
    transaction->journal = CWriteJournal::ForScopes(m_file.JournalTarget());
    if (!transaction->journal) return nullptr;
  }
  transaction->journal->Begin(CWriteJournal::KIND_SCOPE, m_redo.Generation(), transaction->guard,
                              transaction->writer);
  return transaction->journal.get();
}

bool CBlockWriteBack::KeepPreImage(BlockTransaction* transaction, DWORD block, const BYTE* bytes) {
  m_lock.AssertHeld();
  if (transaction->fresh.count(block) || transaction->journaled.count(block)) return true;
  UINT64 at = 0;
  CWriteJournal* journal = m_header.BlockOffset(block, &at) ? JournalOf(transaction) : nullptr;
  if (!journal) return false;
  try {
    transaction->journaled.insert(block);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!journal->Add(at, bytes, m_header.blockLength)) {
    transaction->journaled.erase(block);
    return false;
  }
  // Many pre-images go to the file rather than stay in memory.
  return !journal->Full() || HardenJournal(transaction);
}

void CBlockWriteBack::CountOpen(BlockTransaction* transaction) {
  if (transaction->counted) return;
  m_file.Word()->Bump(kSlotScopeOpened);
  transaction->counted = true;
}

bool CBlockWriteBack::HardenJournal(BlockTransaction* transaction) {
  CWriteJournal* journal = transaction->journal.get();
  if (!journal || !journal->Pending()) return true;
  if (journal->Hot()) return journal->Harden(false);
  // The first write names the log's generation and counts the transaction open under the
  // file-wide lock, so that no checkpoint falls between the two.
  if (!m_file.EnterWide()) return false;
  journal->SetGeneration(m_redo.Generation());
  const bool written = journal->Harden(false);
  if (written) CountOpen(transaction);
  if (!written)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockWriteBack: no journal beside the database file, errno %d\r\n",
                errno);
  m_file.LeaveWide();
  return written;
}

bool CBlockWriteBack::ProtectInScope(DWORD block, UINT64 at) {
  m_lock.AssertHeld();
  BlockTransaction* transaction = Take();
  if (!transaction) return false;
  if (!transaction->fresh.count(block) && !transaction->journaled.count(block)) {
    std::vector<BYTE> bytes;
    try {
      bytes.resize(m_header.blockLength);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!m_file.Read(at, bytes.data(), m_header.blockLength) || !KeepPreImage(transaction, block, bytes.data()))
      return false;
  }
  try {
    transaction->spilled.insert(block);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_redo.WrittenOutside(at);
  return HardenJournal(transaction);
}

bool CBlockWriteBack::ProtectFileWide(UINT64 at, DWORD count) {
  m_lock.AssertHeld();
  if (!m_fileWideOpen) {
    if (!m_fileWideJournal) m_fileWideJournal = CWriteJournal::ForSections(m_file.JournalTarget());
    if (!m_fileWideJournal) return false;
    m_fileWideJournal->Begin(CWriteJournal::KIND_FILE_WIDE, m_redo.Generation());
    m_fileWideProtected.clear();
    m_fileWideOpen = true;
  }
  const auto region = std::make_pair(at, count);
  if (std::find(m_fileWideProtected.begin(), m_fileWideProtected.end(), region) == m_fileWideProtected.end()) {
    std::vector<BYTE> bytes;
    try {
      bytes.resize(count);
      m_fileWideProtected.push_back(region);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const CachedBlock* cached = nullptr;
    DWORD inBlock = 0;
    if (at >= m_header.areaStart) {
      cached = m_cache.Find(static_cast<DWORD>((at - m_header.areaStart) / m_header.blockLength));
      inBlock = static_cast<DWORD>((at - m_header.areaStart) % m_header.blockLength);
      if (cached && (cached->dirty || inBlock + count > cached->length)) cached = nullptr;  // the file differs
    }
    if (cached) {
      std::memcpy(bytes.data(), cached->bytes + inBlock, count);
    } else if (!m_file.Read(at, bytes.data(), count)) {
      m_fileWideProtected.pop_back();
      return false;
    }
    if (!m_fileWideJournal->Add(at, bytes.data(), count)) {
      m_fileWideProtected.pop_back();
      return false;
    }
  }
  if (m_fileWideJournal->Hot() && !m_fileWideJournal->Pending()) return true;
  if (!m_fileWideJournal->Harden(false)) return false;
  if (!m_fileWideCounted) {
    m_file.Word()->Bump(kSlotFileWideOpened);
    m_fileWideCounted = true;
  }
  return true;
}

HRESULT CBlockWriteBack::CommitFileWide() {
  m_lock.AssertHeld();
  const HRESULT appended = m_redo.CommitSection();
  if (FAILED(appended)) {
    AbortFileWide();
    return E_FAIL;
  }
  if (m_fileWideOpen && !m_fileWideJournal->Commit()) {
    // Committed in the log: recovery replays the batch after the journal's rollback.
    LeaveFileWideJournal();
    return S_OK;
  }
  if (m_fileWideCounted) m_file.Word()->Bump(kSlotFileWideClosed);
  m_fileWideCounted = false;
  m_fileWideOpen = false;
  m_fileWideProtected.clear();
  if (appended == S_OK) m_redo.Applied();
  return S_OK;
}

void CBlockWriteBack::LeaveFileWideJournal() {
  m_fileWideJournal.reset();  // a hot journal is left for recovery; its flock goes
  m_fileWideOpen = false;
  m_fileWideCounted = false;
  m_fileWideProtected.clear();
}

void CBlockWriteBack::AbortFileWide() {
  m_lock.AssertHeld();
  // Nothing of the section may stay: its journal goes to recovery, which runs at once.
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockWriteBack: a file-wide section was not committed\r\n");
  m_redo.DropSection();
  LeaveFileWideJournal();
  m_fileWideFrees.clear();
  if (BlockTransaction* transaction = Find()) transaction->doomed = true;
  RecoverDead({});  // the section's journal is counted open: the sections' names are read
}

std::vector<std::string> CBlockWriteBack::OwnJournals() const {
  std::vector<std::string> own;
  try {
    for (const auto& transaction : m_transactions)
      if (transaction->journal) own.push_back(transaction->journal->Path());
    for (const auto& journal : m_journalPool) own.push_back(journal->Path());
    if (m_fileWideJournal) own.push_back(m_fileWideJournal->Path());
  } catch (const std::bad_alloc&) {
    own.clear();
  }
  return own;
}

uint64_t CBlockWriteBack::NoteOf(const BlockTransaction& transaction) {
  const CWriteJournal* journal = transaction.journal.get();
  return journal && journal->Hot() ? kNotedFamily | journal->Family() : 0;
}

std::vector<std::u16string> CBlockWriteBack::GuardsOf(std::u16string_view guard) {
  std::vector<std::u16string> guards{std::u16string()};
  if (!guard.empty()) guards.emplace_back(guard);
  return guards;
}

bool CBlockWriteBack::RecoverDead(const std::vector<std::u16string>& guards, bool all) {
  m_lock.AssertHeld();
  platform::ChangeWord* word = m_file.Word();
  if (!word || m_file.Descriptor() < 0) return false;
  CWriteJournal::Recoverer recoverer;
  recoverer.holdsFileWide = m_file.WideDepth() > 0;
  recoverer.own = OwnJournals();
  const CWriteJournal::Target& target = m_file.JournalTarget();
  const uint64_t sections = word->Load(kSlotFileWideOpened) - word->Load(kSlotFileWideClosed);
  // A batch marked applying may be a dead writer's whose journal is still hot: its note
  // names the family (the sections' for a section's batch, and they are read then anyway);
  // a batch of an earlier version names none, and every journal is read before it is
  // replayed.
  uint64_t note = 0;
  const CRedoLog::Noted noted = m_redo.ApplyingNote(&note);
  const bool applying = word->Load(kSlotApplying) != 0;
  // A rollback that failed is tried again with whatever else is asked.
  recoverer.all = all || noted == CRedoLog::Noted::kUnnoted || (m_owed && m_owedAll);
  try {
    recoverer.guards = guards;
    if (sections > (m_fileWideCounted ? 1u : 0u) || applying)
      recoverer.families.push_back(CWriteJournal::SectionFamily(target));
    if (noted == CRedoLog::Noted::kNoted && (note & kNotedFamily)) recoverer.families.push_back(note & ~kNotedFamily);
    if (m_owed) {
      recoverer.guards.insert(recoverer.guards.end(), m_owedGuards.begin(), m_owedGuards.end());
      recoverer.families.insert(recoverer.families.end(), m_owedFamilies.begin(), m_owedFamilies.end());
    }
    m_owedGuards = recoverer.guards;
    m_owedFamilies = recoverer.families;
  } catch (const std::bad_alloc&) {
    recoverer.all = true;
  }
  m_owedAll = recoverer.all;
  // A pass over every journal in the folder, which members fill, ends at the service's stop;
  // what it left is owed, as a failed rollback is, and the take fails.
  CRecoveryStop stop;
  const CWriteJournal::Recovered recovered = CWriteJournal::RecoverDeadJournals(
      m_file.Descriptor(), target, m_redo.Generation(), [this] { m_file.Bump(); }, recoverer.all ? &stop : nullptr,
      recoverer);
  const bool undone = !recovered.failed && !recovered.stopped;
  bool changed = recovered.changed;
  if (recovered.changed) {
    m_file.Bump();
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockWriteBack: rolled back %u scope and %u file-wide transactions of dead writers\r\n",
                recovered.scope, recovered.fileWide);
  }
  if (recovered.stopped)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockWriteBack: the pass over dead writers' journals ended at a stop: no scope commits until it ran\r\n");
  else if (recovered.failed && !m_owed)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockWriteBack: a dead writer's journal could not be rolled back: no scope commits until it is\r\n");
  m_owed = !undone;
  if (!recovered.stopped) MendCounts(recovered);  // a stopped pass counted only part
  // A batch committed but not (wholly) written in place is written now, over the rollback
  // of every journal its writer may have left (the noted family, or all of them).
  if (undone) {
    bool redone = false;
    if (!m_redo.RedoPending(&redone, true))
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockWriteBack: a committed batch could not be written\r\n");
    if (redone) m_file.Bump();
    changed |= redone;
  }
  return changed;
}

void CBlockWriteBack::MendCounts(const CWriteJournal::Recovered& recovered) {
  platform::ChangeWord* word = m_file.Word();
  if (!recovered.complete) {
    for (DWORD i = 0; i < recovered.scope; ++i) word->Bump(kSlotScopeClosed);
    for (DWORD i = 0; i < recovered.fileWide; ++i) word->Bump(kSlotFileWideClosed);
    return;
  }
  // Under the file-wide lock every open transaction's journal holds a valid header, and
  // each was counted when it was first written: the counts are what the pass found open.
  const uint64_t scopes = word->Load(kSlotScopeOpened) - recovered.openScope;
  const uint64_t sections = word->Load(kSlotFileWideOpened) - recovered.openFileWide;
  const uint64_t rolledBack = recovered.scope + recovered.fileWide;
  if (rolledBack == 0 && (word->Load(kSlotScopeClosed) != scopes || word->Load(kSlotFileWideClosed) != sections))
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockWriteBack: the change word's counts of open transactions were not the journals': written "
                u"again\r\n");
  word->Store(kSlotScopeClosed, scopes);
  word->Store(kSlotFileWideClosed, sections);
}

uint64_t CBlockWriteBack::CountedOpen() const {
  m_lock.AssertHeld();
  uint64_t counted = m_fileWideCounted ? 1 : 0;
  for (const auto& transaction : m_transactions) counted += transaction->counted ? 1 : 0;
  return counted;
}

bool CBlockWriteBack::Owed() {
  m_lock.AssertHeld();
  if (m_owed) RecoverDead({});
  return m_owed;
}

bool CBlockWriteBack::EnterWide() {
  const bool outermost = m_file.WideDepth() == 0;
  if (!m_file.EnterWide()) return false;
  platform::ChangeWord* word = m_file.Word();
  // Nobody else holds the lock: a section counted open or a batch marked applying is a
  // dead writer's (or this process's failed write in place).
  if (outermost && word && (m_file.FileWideCountedOpen() || word->Load(kSlotApplying) != 0) && RecoverDead({}))
    m_file.Stale();
  return true;
}

bool CBlockWriteBack::DirtySlots(BlockTransaction* transaction, std::vector<size_t>* dirty) {
  if (transaction->dirty == 0) return true;
  try {
    m_cache.DirtySlotsOf(transaction, transaction->dirty, dirty);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT CBlockWriteBack::Spill(BlockTransaction* transaction) {
  m_lock.AssertHeld();
  std::vector<size_t> dirty;
  if (!DirtySlots(transaction, &dirty)) return E_OUTOFMEMORY;  // the blocks stay dirty
  if (dirty.empty()) return S_OK;
  std::vector<std::pair<UINT64, DWORD>> regions;
  std::vector<UINT64> outside;
  try {
    for (size_t index : dirty) {
      const CachedBlock& slot = m_cache.Slot(index);
      UINT64 at = 0;
      if (!transaction->fresh.count(slot.block) && m_header.BlockOffset(slot.block, &at))
        regions.emplace_back(at, slot.length);
      if (m_header.BlockOffset(slot.block, &at)) outside.push_back(at);
      transaction->spilled.insert(slot.block);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The blocks the scope appended get no base: no counted block reaches them before the
  // scope's batch, which holds them whole.
  std::vector<size_t> appended;
  try {
    auto split = std::stable_partition(dirty.begin(), dirty.end(), [&](size_t index) {
      return !transaction->appended.count(m_cache.Slot(index).block);
    });
    appended.assign(split, dirty.end());
    dirty.erase(split, dirty.end());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Bases, the journal's first write and the writes in place under one hold of the
  // file-wide lock: no checkpoint comes between them.
  if (!EnterWide()) return E_FAIL;
  // Nothing is written over a dead writer's blocks before its journal is rolled back.
  if (Owed()) {
    m_file.LeaveWide();
    return E_FAIL;
  }
  m_redo.SetSpilling(true);
  // Bases first; a spilled block's next batch carries it whole.
  const bool based = m_redo.Base(regions);
  for (UINT64 at : outside) m_redo.WrittenOutside(at);
  HRESULT hr = based && HardenJournal(transaction) ? WriteRuns(dirty) : E_FAIL;
  if (SUCCEEDED(hr)) hr = WriteCommitted(appended);
  m_redo.SetSpilling(false);
  m_file.LeaveWide();
  return hr;
}

HRESULT CBlockWriteBack::Commit(BlockTransaction* transaction, bool durable, std::vector<DWORD>* frees, bool* undone,
                                bool mayWait) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  *undone = false;
  std::vector<size_t> dirty;
  std::vector<CRedoWriter::BlockChange> blocks;
  std::vector<std::unique_ptr<BYTE[]>> early;  // after-images of blocks written early
  HRESULT hr = transaction->doomed ? E_FAIL : S_OK;
  if (SUCCEEDED(hr) && Owed()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockWriteBack: a scope was not committed: a dead writer's journal waits to be rolled back\r\n");
    hr = E_FAIL;
  }
  if (SUCCEEDED(hr) && !DirtySlots(transaction, &dirty)) hr = E_OUTOFMEMORY;
  // Not durable: where a write in place could reach the disk and no replay take it back,
  // the scope commits as a durable one (redo_writer.h).
  if (SUCCEEDED(hr) && !durable && !TakenBackAtReplay(transaction, dirty)) durable = true;
  if (SUCCEEDED(hr)) hr = Batch(transaction, dirty, &early, &blocks);
  if (SUCCEEDED(hr) && (!blocks.empty() || !transaction->placed.empty())) hr = m_redo.Commit(blocks, durable, NoteOf(*transaction));
  // No room while another process holds a transaction open: the blocks the scope appended
  // go in place, and the rest tries again.
  if (hr == E_STORAGE_LOG_BUSY && PlaceAppended(transaction)) {
    dirty.clear();
    blocks.clear();
    early.clear();
    hr = DirtySlots(transaction, &dirty) ? Batch(transaction, dirty, &early, &blocks) : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = m_redo.Commit(blocks, durable, NoteOf(*transaction));
  }
  if (hr == E_STORAGE_LOG_BUSY && mayWait) return hr;
  if (FAILED(hr)) {
    Undo(transaction);
    *undone = true;
    return hr;
  }
  const bool logged = !blocks.empty() || !transaction->placed.empty();
  HRESULT written = S_OK;
  if (!blocks.empty()) {
    written = WriteCommitted(dirty);
    if (FAILED(written)) {
      // Committed: the batch stays marked applying and is written again from the log by
      // the next holder of the file-wide lock. What this process cached stands for it.
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CBlockWriteBack: a committed scope was not written in place\r\n");
      for (size_t index : dirty)
        if (m_cache.Slot(index).dirty) m_cache.MarkClean(&m_cache.Slot(index));
    }
  }
  if (transaction->journal && !transaction->journal->Commit()) {
    // Its rollback is followed by the batch's replay; both are recovery's now.
    transaction->journal.reset();
  } else {
    if (logged && SUCCEEDED(written)) m_redo.Applied();
    if (transaction->counted) m_file.Word()->Bump(kSlotScopeClosed);
    PoolJournal(transaction);
  }
  *frees = std::move(transaction->frees);
  Forget(transaction);
  return S_OK;
}

HRESULT CBlockWriteBack::Batch(BlockTransaction* transaction, const std::vector<size_t>& dirty,
                               std::vector<std::unique_ptr<BYTE[]>>* early,
                               std::vector<CRedoWriter::BlockChange>* blocks) {
  try {
    for (size_t index : dirty) {
      const CachedBlock& slot = m_cache.Slot(index);
      UINT64 at = 0;
      if (!m_header.BlockOffset(slot.block, &at)) return E_FAIL;
      // What the scope wrote early the log does not hold: the whole block goes.
      const bool spilled = transaction->spilled.count(slot.block) != 0;
      blocks->push_back({at, slot.bytes, slot.length, spilled ? nullptr : &slot.changed});
    }
    for (DWORD block : transaction->spilled) {
      const CachedBlock* cached = m_cache.Find(block);
      if ((cached && cached->dirty) || transaction->placed.count(block)) continue;
      UINT64 at = 0;
      early->push_back(std::make_unique<BYTE[]>(m_header.blockLength));
      if (!m_header.BlockOffset(block, &at) || !m_file.Read(at, early->back().get(), m_header.blockLength))
        return E_FAIL;
      blocks->push_back({at, early->back().get(), m_header.blockLength, nullptr});
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

bool CBlockWriteBack::PlaceAppended(BlockTransaction* transaction) {
  std::vector<std::pair<uint64_t, uint64_t>> logged;
  std::vector<size_t> dirty;
  std::vector<DWORD> place;
  try {
    // Blocks written under a file-wide section are no longer fresh: others may point at them.
    for (DWORD block : transaction->appended)
      if (transaction->fresh.count(block) && !transaction->placed.count(block)) place.push_back(block);
    if (place.empty() || !m_redo.LoggedRanges(&logged) || !DirtySlots(transaction, &dirty)) return false;
    const UINT64 length = m_header.blockLength;
    const auto touched = [&](UINT64 at) {
      auto next = std::upper_bound(logged.begin(), logged.end(), std::pair<uint64_t, uint64_t>(at, UINT64_MAX));
      return (next != logged.begin() && std::prev(next)->second > at) || (next != logged.end() && next->first < at + length);
    };
    // Kept: blocks no batch of the generation touches, whose bytes the cache or the file holds.
    size_t kept = 0;
    for (DWORD block : place) {
      UINT64 at = 0;
      if (!m_header.BlockOffset(block, &at) || touched(at)) continue;
      const CachedBlock* cached = m_cache.Find(block);
      if ((cached && cached->dirty) || transaction->spilled.count(block)) place[kept++] = block;
    }
    place.resize(kept);
    if (place.empty()) return false;
    const std::unordered_set<DWORD> chosen(place.begin(), place.end());
    dirty.erase(std::remove_if(dirty.begin(), dirty.end(),
                               [&](size_t index) { return !chosen.count(m_cache.Slot(index).block); }),
                dirty.end());
    // From here on a block written goes whole in the batch (as a spilled one) unless placed.
    transaction->spilled.insert(place.begin(), place.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_redo.MarkPlaced();
  for (DWORD block : place) {
    UINT64 at = 0;
    if (m_header.BlockOffset(block, &at)) m_redo.WrittenOutside(at);
  }
  if (FAILED(WriteCommitted(dirty))) return false;
  // On the database's disk before the batch that points at them commits.
  if (!m_file.Flush()) {
    m_redo.DatabaseSyncFailed(errno);
    return false;
  }
  try {
    transaction->placed.insert(place.begin(), place.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
              u"CBlockWriteBack: a scope's batch did not fit in the redo log's bound while another transaction is "
              u"open: %u blocks it appended were written in place\r\n",
              DWORD(place.size()));
  return true;
}

bool CBlockWriteBack::TakenBackAtReplay(BlockTransaction* transaction, const std::vector<size_t>& dirty) {
  for (size_t index : dirty) {
    const CachedBlock& slot = m_cache.Slot(index);
    UINT64 at = 0;
    if (transaction->appended.count(slot.block)) continue;
    if (!m_header.BlockOffset(slot.block, &at) || !m_redo.TakenBackAtReplay(at, slot.length)) return false;
  }
  return true;
}

HRESULT CBlockWriteBack::WriteCommitted(std::vector<size_t>& dirty) {
  if (dirty.empty()) return S_OK;
  m_redo.SetApplying(true);
  const HRESULT hr = WriteRuns(dirty);
  m_redo.SetApplying(false);
  return hr;
}

void CBlockWriteBack::PoolJournal(BlockTransaction* transaction) {
  if (!transaction->journal) return;
  (void)transaction->journal->Commit();  // forgets what it gathered
  try {
    m_journalPool.push_back(std::move(transaction->journal));
  } catch (const std::bad_alloc&) {
  }
}

void CBlockWriteBack::Undo(BlockTransaction* transaction) {
  // A slot that cannot be listed stays dirty and is dropped with its storage.
  std::vector<size_t> dirty;
  if (DirtySlots(transaction, &dirty)) {
    for (size_t index : dirty) m_cache.Forget(m_cache.Slot(index).block);
  }
  for (DWORD block : transaction->spilled) m_cache.Forget(block);
  if (transaction->journal && transaction->journal->Hot()) {
    // What it wrote early is rolled back as a dead writer's would be: its journal, no
    // longer locked, goes to recovery, at once if the file can be written.
    transaction->journal.reset();
    RecoverDead(GuardsOf(transaction->guard));
  } else {
    PoolJournal(transaction);
  }
  m_file.Changed();
  Forget(transaction);
}

void CBlockWriteBack::Forget(BlockTransaction* transaction) {
  for (auto it = m_transactions.begin(); it != m_transactions.end(); ++it) {
    if (it->get() == transaction) {
      m_transactions.erase(it);
      break;
    }
  }
}

bool CBlockWriteBack::SpillAll() {
  m_lock.AssertHeld();
  bool spilled = false;
  for (size_t i = 0; i < m_transactions.size(); ++i) spilled |= SUCCEEDED(Spill(m_transactions[i].get()));
  return spilled;
}

HRESULT CBlockWriteBack::WriteRuns(std::vector<size_t>& dirty) {
  auto slot = [&](size_t k) -> CachedBlock& { return m_cache.Slot(dirty[k]); };
  std::sort(dirty.begin(), dirty.end(),
            [&](size_t a, size_t b) { return m_cache.Slot(a).block < m_cache.Slot(b).block; });
  HRESULT hr = S_OK;
  m_file.BeginWrite();
  for (size_t first = 0; first < dirty.size();) {
    size_t last = first;
    while (last + 1 < dirty.size() && slot(last + 1).block == slot(last).block + 1 &&
           slot(last + 1).length == slot(first).length)
      ++last;
    const DWORD length = slot(first).length;
    const size_t blocks = last - first + 1;
    UINT64 at = 0;
    bool written = m_header.BlockOffset(slot(first).block, &at);
    if (written && blocks == 1) {
      written = m_file.WriteRaw(at, slot(first).bytes, length) == length;
    } else if (written) {
      const size_t bytes = blocks * length;
      BYTE* run = bytes <= std::numeric_limits<DWORD>::max() ? m_file.RunBuffer(bytes) : nullptr;
      written = run != nullptr;
      for (size_t k = 0; written && k < blocks; ++k) std::memcpy(run + k * length, slot(first + k).bytes, length);
      written = written && m_file.WriteRaw(at, run, static_cast<DWORD>(bytes)) == bytes;
    }
    if (written) {
      for (size_t k = first; k <= last; ++k) m_cache.MarkClean(&slot(k));
    } else {
      hr = E_FAIL;  // kept dirty for the next attempt
    }
    first = last + 1;
  }
  m_file.EndWrite();
  return hr;
}

HRESULT CBlockWriteBack::WriteBackBlock(DWORD block) {
  m_lock.AssertHeld();
  CachedBlock* cached = m_cache.Find(block);
  if (!cached || !cached->dirty) return S_OK;
  UINT64 at = 0;
  if (!m_header.BlockOffset(block, &at) || !m_file.WriteThrough(at, cached->bytes, cached->length)) return E_FAIL;
  // Bump may have dropped clean blocks, never this dirty one.
  m_cache.MarkClean(cached);
  return S_OK;
}
