#include "storage/engine/blocks/redo_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>
#include <map>
#include <new>

#include "common/interfaces/storage_results.h"
#include "common/trace/trace.h"
#include "platform/fs/file_io.h"
#include "storage/engine/log/set_aside.h"

namespace {

// The word's log slot (redo_writer.h draws it).
constexpr unsigned kEndBits = 39;
constexpr unsigned kFlagBits = 3;
constexpr unsigned kGenerationBits = 22;
static_assert(kEndBits + kFlagBits + kGenerationBits == 64, "the log slot packs into one word");
constexpr uint64_t kEndMask = (uint64_t(1) << kEndBits) - 1;
constexpr uint64_t kPlacedBit = uint64_t(1) << kEndBits;
constexpr uint64_t kSyncFailedBit = uint64_t(1) << (kEndBits + 1);
constexpr uint64_t kLogSyncFailedBit = uint64_t(1) << (kEndBits + 2);
constexpr unsigned kGenerationShift = kEndBits + kFlagBits;
constexpr uint64_t kGenerationSpan = (uint64_t(1) << kGenerationBits) - 1;  // values 1 .. span
static_assert(CRedoWriter::kCheckpointBytes < kEndMask / 2, "a log past its checkpoint still fits the end's bits");

bool AllZero(const BYTE* bytes, DWORD count) {
  return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

#ifndef NDEBUG
// Checks made at append, under the file-wide lock, in debug builds: no batch carries bytes
// older than an earlier batch carries for the same place.
//
// FileHolds: the file holds, at every byte the frames cover, the last bytes they carry
// for it (a file-wide section's writes, made in place as it went; held-back growth, read
// now): the file holds the newest bytes, so the batch is not older than any before it.
// Length frames are left out (the file's length is measured, not read back).
bool FileHolds(CBlockFile& file, const std::vector<CRedoLog::Frame>& frames) {
  // From the last frame back: `later` maps the start of each range a later frame covers
  // to its end (disjoint, merged), so each byte is compared once, against its last frame.
  std::map<uint64_t, uint64_t> later;
  std::vector<BYTE> held;
  for (size_t i = frames.size(); i-- > 0;) {
    const CRedoLog::Frame& frame = frames[i];
    if (frame.count == 0) continue;
    held.resize(frame.count);
    if (!file.Read(frame.at, held.data(), frame.count)) return false;
    const uint64_t end = frame.at + frame.count;
    uint64_t at = frame.at;
    auto next = later.upper_bound(at);
    if (next != later.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
    while (at < end) {
      const uint64_t stop = next == later.end() ? end : std::min(end, next->first);
      for (; at < stop; ++at)
        if (held[at - frame.at] != (frame.bytes ? frame.bytes[at - frame.at] : 0)) return false;
      if (next == later.end()) break;
      at = std::max(at, next->second);
      ++next;
    }
    // Merge [frame.at, end) into the covered ranges.
    uint64_t from = frame.at, to = end;
    auto it = later.upper_bound(from);
    if (it != later.begin() && std::prev(it)->second >= from) --it;
    while (it != later.end() && it->first <= to) {
      from = std::min(from, it->first);
      to = std::max(to, it->second);
      it = later.erase(it);
    }
    later.emplace(from, to);
  }
  return true;
}

// RestMatches: outside the ranges a scope changed, the file holds what the block's
// after-image holds, so that ranges logged alone apply to the bytes the log rebuilds
// (every change since the block's whole image) and carry nothing older than the file.
bool RestMatches(CBlockFile& file, const CRedoWriter::BlockChange& block) {
  if (!block.changed || block.changed->Whole()) return true;
  std::vector<BYTE> held(block.length);
  if (!file.Read(block.at, held.data(), block.length)) return false;
  size_t next = 0;
  for (DWORD k = 0; k < block.length; ++k) {
    while (next < block.changed->Count() && (*block.changed)[next].End() <= k) ++next;
    const bool changed = next < block.changed->Count() && (*block.changed)[next].offset <= k;
    if (!changed && held[k] != block.bytes[k]) return false;
  }
  return true;
}
#endif

}  // namespace

uint64_t CRedoWriter::Wrapped(uint64_t generation) {
  return generation == 0 ? 0 : (generation - 1) % kGenerationSpan + 1;
}

bool CRedoWriter::Open() {
  m_lock.AssertHeld();
  const CWriteJournal::Target& target = m_file.JournalTarget();
  m_log = target.path.empty() ? nullptr
                              : CRedoLog::Open(RedoLogPath(target.path), {target.device, target.inode, target.id},
                                               target.folder ? target.folder->Get() : -1);
  m_headerGeneration = 0;
  m_basedGeneration = 0;
  m_based.clear();
  m_wholeGeneration = 0;
  m_whole.clear();
  m_syncedGeneration = 0;
  m_section.clear();
  if (!m_log)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CRedoWriter: no redo log beside the database file, errno %d\r\n",
                errno);
  return m_log != nullptr;
}

void CRedoWriter::Close() {
  m_lock.AssertHeld();
  // Growth held back that no checkpoint covered goes to the log before it closes, under
  // the file-wide lock as every append.
  if (m_log && !m_pending.empty() && m_file.EnterWide()) {
    // A batch marked applying is a dead writer's: its journal is rolled back, then the
    // batch written again (recovery), before anything is appended behind it.
    const auto marked = [this] { return m_file.Word()->Load(kSlotApplying) != 0; };
    if (marked()) (void)Settle();
    if (!marked() && CheckpointAfterFailedLogSync()) (void)AppendBatch({}, true);
    m_file.LeaveWide();
  }
  m_log.reset();
  m_section.clear();
  m_pending.clear();
}

CRedoWriter::LogState CRedoWriter::State() const {
  const uint64_t packed = m_file.Word() ? m_file.Word()->Load(kSlotLog) : 0;
  return {packed >> kGenerationShift, packed & kEndMask, (packed & kSyncFailedBit) != 0,
          (packed & kLogSyncFailedBit) != 0, (packed & kPlacedBit) != 0};
}

void CRedoWriter::SetState(const LogState& state) {
  assert(state.end <= kEndMask);
  m_file.Word()->Store(kSlotLog, (Wrapped(state.generation) << kGenerationShift) |
                                     (state.syncFailed ? kSyncFailedBit : 0) |
                                     (state.logSyncFailed ? kLogSyncFailedBit : 0) |
                                     (state.placed ? kPlacedBit : 0) | (state.end & kEndMask));
}

void CRedoWriter::SetEnd(uint64_t generation, uint64_t end) {
  LogState state = State();
  state.generation = generation;
  state.end = end;
  SetState(state);
}

bool CRedoWriter::LogSyncFailed() const { return m_logSyncFailed || State().logSyncFailed; }

bool CRedoWriter::CheckpointAfterFailedLogSync() {
  m_lock.AssertHeld();
  return !LogSyncFailed() || Checkpoint(true);
}

uint64_t CRedoWriter::Generation() {
  m_lock.AssertHeld();
  const uint64_t word = m_log ? State().generation : 0;
  if (word == 0) return 0;
  CRedoLog::Header header;
  if (Header(&header)) return header.generation;
  // A reset under way: the header may still name the generation before.
  if (m_log->ReadHeader(&header) && Wrapped(header.generation + 1) == word) return header.generation + 1;
  return word;
}

uint64_t CRedoWriter::StoredGeneration() {
  m_lock.AssertHeld();
  CRedoLog::Header header;
  return m_log && m_log->ReadHeader(&header) ? header.generation : 0;
}

bool CRedoWriter::Used() const {
  m_lock.AssertHeld();
  return m_log && State().end > CRedoLog::kHeaderSize;
}

bool CRedoWriter::Kept() const {
  m_lock.AssertHeld();
  return m_log && !StateUnknown() && m_log->Longer();
}

bool CRedoWriter::StateUnknown() const { return m_file.Word() && m_file.Word()->Load(kSlotLog) == 0; }

bool CRedoWriter::Header(CRedoLog::Header* header) {
  const uint64_t generation = State().generation;
  if (generation == 0) return false;
  if (m_headerGeneration != generation) {
    if (!m_log->ReadHeader(&m_header) || Wrapped(m_header.generation) != generation) return false;
    m_headerGeneration = generation;
  }
  *header = m_header;
  return true;
}

bool CRedoWriter::WithinBounds(uint64_t adding) {
  m_lock.AssertHeld();
  if (State().end > kCheckpointBytes || State().end + adding > CRedoLog::kKeepBytes) (void)Checkpoint(false);
  const uint64_t end = State().end;
  if (end + adding <= CRedoLog::kKeepBytes) return true;
  // Nobody's transaction is open (the checkpoint ran, or none was due): nobody counts on the
  // batch staying in the log, and none can open before the checkpoint that follows it.
  if (end <= CRedoLog::kHeaderSize && !m_file.TransactionsOpen()) return true;
  platform::ChangeWord* word = m_file.Word();
  const uint64_t open = word->Load(kSlotScopeOpened) - word->Load(kSlotScopeClosed) + word->Load(kSlotFileWideOpened) -
                        word->Load(kSlotFileWideClosed);
  if (open != 0 && m_ownOpen && m_ownOpen() >= open) return true;
  if (!std::exchange(m_boundTraced, true))
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRedoWriter: a batch does not fit in the redo log's bound and no checkpoint can run (a "
                u"transaction is held open): it waits for one\r\n");
  return false;
}

bool CRedoWriter::AppendBatch(const std::vector<CRedoLog::Frame>& frames, bool withHeld, uint64_t* start,
                              uint64_t note) {
  // Nothing goes after batches a failed sync may have lost (CheckpointAfterFailedLogSync),
  // nor past the log's second bound (WithinBounds).
  if (!m_log || LogSyncFailed() || !FinishReset() || State().end > CRedoLog::kKeepBytes) return false;
  CRedoLog::Header header;
  if (!MendedHeader(&header)) return false;
  LogState state = State();
  // Growth sections held back go first, in the same batch, with the bytes the file holds
  // there now: under the file-wide lock those are the newest, so no batch carries older
  // bytes for a place than a batch before it (another writer may have grown the file and
  // committed its header since the section ended).
  std::vector<CRedoLog::Frame> joined;
  std::vector<std::vector<BYTE>> current;
  const bool joining = withHeld && !m_pending.empty();
  if (joining) {
    assert(m_file.WideDepth() > 0);
    try {
      current.reserve(m_pending.size());
      for (const Recorded& write : m_pending) {
        if (write.count == 0) {
          joined.push_back({write.at, nullptr, 0});
          continue;
        }
        current.emplace_back(write.count);
        if (!m_file.Read(write.at, current.back().data(), write.count)) return false;
        const bool zeros = AllZero(current.back().data(), write.count);
        joined.push_back({write.at, zeros ? nullptr : current.back().data(), write.count});
      }
      assert(FileHolds(m_file, joined));
      joined.insert(joined.end(), frames.begin(), frames.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // A batch under way is marked before it is appended: one appended whole by a writer
  // that dies before its writes in place are done is the next writer's (RedoPending).
  uint64_t end = 0;
  bool marked = false;
  const auto mark = [&] {
    if (start) m_file.Word()->Store(kSlotApplying, state.end + 1);
    marked = start != nullptr;
  };
  const auto append = [&] {
    m_lock.AssertHeld();  // the caller's, which the analysis does not carry into a lambda
    return m_log->Append(header, state.end, joining ? joined : frames, &end, mark,
                         start ? std::optional<uint64_t>(note) : std::nullopt);
  };
  bool appended = append();
  bool stale = !appended && errno == ESTALE;
  if (stale && Mend() && Header(&header)) {
    // The word's end was not where the log's batches end; it is now.
    state = State();
    appended = append();
    stale = !appended && errno == ESTALE;
  }
  if (!appended || end > kEndMask) {
    if (!stale) m_log->Retract(state.end);  // a stale end had nothing written past it
    if (marked) m_file.Word()->Store(kSlotApplying, 0);
    return false;
  }
  if (joining) m_pending.clear();
  if (start) *start = state.end;
  state.end = end;
  SetState(state);
  m_unsynced = true;
  return true;
}

void CRedoWriter::HoldBack() {
  try {
    for (Recorded& write : m_section) {
      auto same = std::find_if(m_pending.begin(), m_pending.end(), [&](const Recorded& held) {
        return held.at == write.at && held.count == write.count && write.count != 0;
      });
      if (write.count == 0) {
        same = std::find_if(m_pending.begin(), m_pending.end(), [](const Recorded& held) { return held.count == 0; });
        if (same != m_pending.end()) write.at = std::max(write.at, same->at);
      }
      if (same != m_pending.end()) *same = std::move(write);
      else m_pending.push_back(std::move(write));
    }
  } catch (const std::bad_alloc&) {
    // Kept in the section: it goes to the log now.
    return;
  }
  m_section.clear();
}

bool CRedoWriter::SyncLog() {
  m_lock.AssertHeld();
  if (!m_log || !m_unsynced) return true;
  const LogState before = State();
  if (!m_log->Sync()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CRedoWriter: the redo log was not synced, errno %d\r\n", errno);
    NoteLogSyncFailed();
    return false;
  }
  m_unsynced = false;
  m_syncedGeneration = before.generation;
  m_syncedEnd = before.end;
  return true;
}

bool CRedoWriter::TakenBackAtReplay(UINT64 at, DWORD length) {
  m_lock.AssertHeld();
  const LogState state = State();
  if (state.generation == 0) return false;
  if (Wrapped(m_wholeGeneration) == state.generation && m_syncedGeneration == state.generation) {
    const auto whole = m_whole.find(at);
    if (whole != m_whole.end() && whole->second <= m_syncedEnd) return true;
  }
  // Appended in the generation: a replay rebuilds it wherever a block it reaches points at
  // it (see Bases, redo_writer.h), whatever of the log reached the disk.
  const UINT64 limit = AppendedFrom();
  if (at >= limit) return true;
  if (length == 0 || at + length > limit) return false;
  for (uint64_t page = at / kPage; page <= (at + length - 1) / kPage; ++page)
    if (!m_based.count(page)) return false;
  return true;
}

void CRedoWriter::NoteLogSyncFailed() {
  m_logSyncFailed = true;
  // Every process learns it from the word, changed under the file-wide lock as always;
  // if that lock cannot be taken, this process alone knows.
  const bool held = m_file.WideDepth() > 0;
  if (!held && !m_file.EnterWide()) return;
  LogState state = State();
  if (state.generation != 0) {
    state.logSyncFailed = true;
    SetState(state);
  }
  if (!held) m_file.LeaveWide();
}

UINT64 CRedoWriter::AppendedFrom() {
  FollowGeneration();
  return State().placed ? std::max<UINT64>(m_basedLimit, m_file.Length()) : m_basedLimit;
}

void CRedoWriter::MarkPlaced() {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  LogState state = State();
  if (state.generation == 0 || state.placed) return;
  state.placed = true;
  SetState(state);
}

bool CRedoWriter::LoggedRanges(std::vector<std::pair<uint64_t, uint64_t>>* ranges) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  ranges->clear();
  CRedoLog::Header header;
  if (!m_log || !FinishReset() || !MendedHeader(&header)) return false;
  m_file.ForgetLength();
  const uint64_t length = m_file.Length();
  const uint64_t last = State().end;
  try {
    // One batch at a time, up to the end in force; nothing is written.
    for (uint64_t at = CRedoLog::kHeaderSize; at < last;) {
      uint64_t end = 0;
      const CRedoLog::Replayed read =
          m_log->Replay(header, at, 1, length,
                        [&](uint64_t from, const BYTE*, DWORD count) {
                          if (count != 0) ranges->emplace_back(from, from + count);
                          return true;
                        },
                        &end);
      if (read != CRedoLog::Replayed::kDone || end <= at) return false;
      at = end;
    }
    std::sort(ranges->begin(), ranges->end());
    size_t kept = 0;
    for (const auto& range : *ranges) {
      if (kept > 0 && range.first <= (*ranges)[kept - 1].second) {
        (*ranges)[kept - 1].second = std::max((*ranges)[kept - 1].second, range.second);
      } else {
        (*ranges)[kept++] = range;
      }
    }
    ranges->resize(kept);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void CRedoWriter::FollowGeneration() {
  const uint64_t generation = State().generation;
  if (generation == m_basedGeneration) return;
  m_based.clear();
  m_basedGeneration = generation;
  m_basedLimit = m_file.Length();
}

bool CRedoWriter::Base(const std::vector<std::pair<UINT64, DWORD>>& regions) {
  m_lock.AssertHeld();
  if (!m_log) return false;
  // A checkpoint moves the generation: it comes before the pages are chosen.
  if (!CheckpointAfterFailedLogSync() || !WithinBounds()) return false;
  FollowGeneration();
  // The file may have grown shorter since the generation was first seen (a dead writer's
  // appends rolled back): past its end there is nothing to keep.
  const UINT64 limit = std::min(AppendedFrom(), m_file.Length());
  std::vector<uint64_t> pages;
  std::vector<std::pair<UINT64, DWORD>> reads;  // the pages' bytes below the limit
  try {
    for (const auto& [at, count] : regions) {
      if (count == 0) continue;
      for (uint64_t page = at / kPage; page <= (at + count - 1) / kPage; ++page)
        if (page * kPage < limit && !m_based.count(page) &&
            std::find(pages.begin(), pages.end(), page) == pages.end()) {
          pages.push_back(page);
          reads.emplace_back(page * kPage, static_cast<DWORD>(std::min<UINT64>(kPage, limit - page * kPage)));
        }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (reads.empty()) return true;
  std::vector<BYTE> bytes;
  std::vector<CRedoLog::Frame> frames;
  try {
    size_t total = 0;
    for (const auto& read : reads) total += read.second;
    bytes.resize(total);
    frames.reserve(reads.size());
    size_t offset = 0;
    for (const auto& [at, count] : reads) {
      if (!m_file.Read(at, bytes.data() + offset, count)) return false;
      frames.push_back({at, bytes.data() + offset, count});
      offset += count;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Not known to be on the disk when the sync fails: nothing may lean on it.
  if (!AppendBatch(frames, false) || !SyncLog()) return false;
  try {
    m_based.insert(pages.begin(), pages.end());
  } catch (const std::bad_alloc&) {
  }
  return true;
}

bool CRedoWriter::BeforeWrite(UINT64 at, const void* bytes, DWORD count) {
  m_lock.AssertHeld();
  if (m_applying || !m_log) return true;
  if (count == 0) {
    // The file grows to `at`: what lies past its end now is appended in the generation (a
    // generation first seen here is measured before it grows). A section's growth goes
    // with its batch.
    if (!bytes && m_file.WideDepth() > 0) FollowGeneration();
    if (bytes || m_file.WideDepth() == 0 || m_spilling) return true;
    try {
      m_section.push_back({at, 0, {}});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  const bool section = m_file.WideDepth() > 0 && !m_spilling;
  const bool held = m_file.WideDepth() > 0;
  // A base is appended under the file-wide lock; a spill outside a section takes it here.
  if (!held && !m_file.EnterWide()) return false;
  const bool based = Base({{at, count}});
  if (!held) m_file.LeaveWide();
  if (!based) return false;
  if (!section) return true;
  try {
    const auto* p = static_cast<const BYTE*>(bytes);
    m_section.push_back({at, count, !p || AllZero(p, count) ? std::vector<BYTE>() : std::vector<BYTE>(p, p + count)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT CRedoWriter::CommitSection() {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  const bool holdBack = std::exchange(m_holdBackSection, false);
  if (m_section.empty() || !m_log) return S_FALSE;
  if (holdBack) {
    HoldBack();
    if (m_section.empty()) return S_FALSE;
  }
  // A batch still marked applying goes first: its mark is about to be taken.
  bool redone = false;
  if (!RedoPending(&redone) || !CheckpointAfterFailedLogSync() || !WithinBounds()) {
    m_section.clear();
    return E_FAIL;
  }
  std::vector<CRedoLog::Frame> frames;
  try {
    frames.reserve(m_section.size());
    for (const Recorded& write : m_section)
      frames.push_back({write.at, write.bytes.empty() ? nullptr : write.bytes.data(), write.count});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  assert(FileHolds(m_file, frames));
  uint64_t start = 0;
  const bool appended = AppendBatch(frames, true, &start);
  m_section.clear();
  return appended ? S_OK : E_FAIL;
}

bool CRedoWriter::ChangeFrames(const std::vector<BlockChange>& blocks, std::vector<CRedoLog::Frame>* frames) const {
  try {
    frames->reserve(blocks.size());
    for (const BlockChange& block : blocks) {
      const ChangedRanges* changed = block.changed;
      const bool ranges = changed && !changed->Whole() && m_whole.count(block.at) &&
                          changed->Bytes() + changed->Count() * CRedoLog::kFrameHeaderSize < block.length;
      if (!ranges) {
        frames->push_back({block.at, block.bytes, block.length});
        continue;
      }
      for (size_t i = 0; i < changed->Count(); ++i) {
        const ChangedRanges::Range& range = (*changed)[i];
        frames->push_back({block.at + range.offset, block.bytes + range.offset, range.count});
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT CRedoWriter::Commit(const std::vector<BlockChange>& blocks, bool durable, uint64_t note) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  if (!m_log) return E_FAIL;
  bool redone = false;
  if (!RedoPending(&redone) || !CheckpointAfterFailedLogSync()) return E_FAIL;
  // The whole blocks bound what the frames take (a checkpoint may come before them).
  uint64_t adding = 2 * CRedoLog::kFrameHeaderSize + m_pending.size() * uint64_t(CRedoLog::kFrameHeaderSize);
  for (const Recorded& write : m_pending) adding += write.count;
  for (const BlockChange& block : blocks) adding += CRedoLog::kFrameHeaderSize + uint64_t(block.length);
  if (!WithinBounds(adding)) return E_STORAGE_LOG_BUSY;
  // What this process logged whole counts in the generation the batch goes to alone.
  CRedoLog::Header header;
  if (!FinishReset() || !MendedHeader(&header)) return E_FAIL;
  if (header.generation != m_wholeGeneration) {
    m_whole.clear();
    m_wholeGeneration = header.generation;
  }
  std::vector<CRedoLog::Frame> frames;
  if (!ChangeFrames(blocks, &frames)) return E_OUTOFMEMORY;
#ifndef NDEBUG
  for (const BlockChange& block : blocks) assert(RestMatches(m_file, block));
#endif
  uint64_t start = 0;
  if (!AppendBatch(frames, m_section.empty(), &start, note)) return E_FAIL;
  if (durable && !SyncLog()) {
    // A failed sync is a failure: the batch is taken back, never replayed.
    m_log->Retract(start);
    SetEnd(State().generation, start);  // the failed sync's flag stays
    m_file.Word()->Store(kSlotApplying, 0);
    return E_FAIL;
  }
  // In the log whole now, or already.
  try {
    const uint64_t end = State().end;
    for (const BlockChange& block : blocks) m_whole.emplace(block.at, end);
  } catch (const std::bad_alloc&) {
  }
  return S_OK;
}

void CRedoWriter::Applied() { m_file.Word()->Store(kSlotApplying, 0); }
