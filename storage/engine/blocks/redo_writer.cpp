#include "storage/engine/blocks/redo_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>

#include "common/trace/trace.h"
#include "platform/fs/file_io.h"
#include "storage/engine/log/set_aside.h"

namespace {

// The word's log slot (redo_writer.h draws it).
constexpr unsigned kEndBits = 40;
constexpr unsigned kFlagBits = 2;
constexpr unsigned kGenerationBits = 22;
static_assert(kEndBits + kFlagBits + kGenerationBits == 64, "the log slot packs into one word");
constexpr uint64_t kEndMask = (uint64_t(1) << kEndBits) - 1;
constexpr uint64_t kSyncFailedBit = uint64_t(1) << kEndBits;
constexpr uint64_t kLogSyncFailedBit = uint64_t(1) << (kEndBits + 1);
constexpr unsigned kGenerationShift = kEndBits + kFlagBits;
constexpr uint64_t kGenerationSpan = (uint64_t(1) << kGenerationBits) - 1;  // values 1 .. span
static_assert(CRedoWriter::kCheckpointBytes < kEndMask / 2, "a log past its checkpoint still fits the end's bits");

// The generation as the word holds it: 1 .. kGenerationSpan, wrapping, never 0.
uint64_t Wrapped(uint64_t generation) { return generation == 0 ? 0 : (generation - 1) % kGenerationSpan + 1; }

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
  std::vector<BYTE> held;
  for (size_t i = 0; i < frames.size(); ++i) {
    const CRedoLog::Frame& frame = frames[i];
    if (frame.count == 0) continue;
    held.resize(frame.count);
    if (!file.Read(frame.at, held.data(), frame.count)) return false;
    for (DWORD k = 0; k < frame.count; ++k) {
      const uint64_t at = frame.at + k;
      const bool later = std::any_of(frames.begin() + i + 1, frames.end(), [&](const CRedoLog::Frame& after) {
        return after.count != 0 && after.at <= at && at < after.at + after.count;
      });
      if (!later && held[k] != (frame.bytes ? frame.bytes[k] : 0)) return false;
    }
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
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: no redo log beside the database file, errno %d\r\n",
                errno);
  return m_log != nullptr;
}

void CRedoWriter::Close() {
  // Growth held back that no checkpoint covered goes to the log before it closes, under
  // the file-wide lock as every append.
  if (m_log && !m_pending.empty() && m_file.EnterWide()) {
    bool redone = false;
    if (RedoPending(&redone) && CheckpointAfterFailedLogSync()) (void)AppendBatch({}, true);
    m_file.LeaveWide();
  }
  m_log.reset();
  m_section.clear();
  m_pending.clear();
}

CRedoWriter::LogState CRedoWriter::State() const {
  const uint64_t packed = m_file.Word() ? m_file.Word()->Load(kSlotLog) : 0;
  return {packed >> kGenerationShift, packed & kEndMask, (packed & kSyncFailedBit) != 0,
          (packed & kLogSyncFailedBit) != 0};
}

void CRedoWriter::SetState(const LogState& state) {
  assert(state.end <= kEndMask);
  m_file.Word()->Store(kSlotLog, (Wrapped(state.generation) << kGenerationShift) |
                                     (state.syncFailed ? kSyncFailedBit : 0) |
                                     (state.logSyncFailed ? kLogSyncFailedBit : 0) | (state.end & kEndMask));
}

void CRedoWriter::SetEnd(uint64_t generation, uint64_t end) {
  LogState state = State();
  state.generation = generation;
  state.end = end;
  SetState(state);
}

bool CRedoWriter::LogSyncFailed() const { return m_logSyncFailed || State().logSyncFailed; }

bool CRedoWriter::CheckpointAfterFailedLogSync() { return !LogSyncFailed() || Checkpoint(true); }

uint64_t CRedoWriter::Generation() {
  const uint64_t word = m_log ? State().generation : 0;
  if (word == 0) return 0;
  CRedoLog::Header header;
  if (Header(&header)) return header.generation;
  // A reset under way: the header may still name the generation before.
  if (m_log->ReadHeader(&header) && Wrapped(header.generation + 1) == word) return header.generation + 1;
  return word;
}

uint64_t CRedoWriter::StoredGeneration() {
  CRedoLog::Header header;
  return m_log && m_log->ReadHeader(&header) ? header.generation : 0;
}

bool CRedoWriter::Used() const { return m_log && State().end > CRedoLog::kHeaderSize; }

bool CRedoWriter::Kept() const { return m_log && !StateUnknown() && m_log->Longer(); }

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

bool CRedoWriter::FinishReset() {
  assert(m_file.WideDepth() > 0);
  LogState state = State();
  if (state.generation == 0 || state.end != 0) return true;
  // The writer that began it died between steps 3 and 6 (redo_writer.h): the database
  // was synced, so the reset only has to reach the disk.
  CRedoLog::Header header;
  m_headerGeneration = 0;
  const bool read = m_log->ReadHeader(&header);
  if (read && Wrapped(header.generation) == state.generation) {
    if (!m_log->Trim()) return false;
  } else {
    const bool next = read && Wrapped(header.generation + 1) == state.generation;
    if (!m_log->Reset(next ? header.generation + 1 : state.generation, false)) return false;
  }
  state.end = CRedoLog::kHeaderSize;
  SetState(state);
  return true;
}

bool CRedoWriter::AppendBatch(const std::vector<CRedoLog::Frame>& frames, bool withHeld, uint64_t* start) {
  // Nothing goes after batches a failed sync may have lost (CheckpointAfterFailedLogSync).
  if (!m_log || LogSyncFailed() || !FinishReset()) return false;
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
  const auto append = [&] { return m_log->Append(header, state.end, joining ? joined : frames, &end, mark); };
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
  if (!m_log || !m_unsynced) return true;
  const LogState before = State();
  if (!m_log->Sync()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the redo log was not synced, errno %d\r\n", errno);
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
  FollowGeneration();
  // Appended in the generation: a replay rebuilds it wherever a block it reaches points at
  // it (see Bases, redo_writer.h), whatever of the log reached the disk.
  if (at >= m_basedLimit) return true;
  if (length == 0 || at + length > m_basedLimit) return false;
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
  if (!CheckpointAfterFailedLogSync()) return false;
  FollowGeneration();
  std::vector<uint64_t> pages;
  std::vector<std::pair<UINT64, DWORD>> reads;  // the pages' bytes below the limit
  try {
    for (const auto& [at, count] : regions) {
      if (count == 0) continue;
      for (uint64_t page = at / kPage; page <= (at + count - 1) / kPage; ++page)
        if (page * kPage < m_basedLimit && !m_based.count(page) &&
            std::find(pages.begin(), pages.end(), page) == pages.end()) {
          pages.push_back(page);
          reads.emplace_back(page * kPage, static_cast<DWORD>(std::min<UINT64>(kPage, m_basedLimit - page * kPage)));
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
  if (!RedoPending(&redone) || !CheckpointAfterFailedLogSync()) {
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

HRESULT CRedoWriter::Commit(const std::vector<BlockChange>& blocks, bool durable) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  if (!m_log) return E_FAIL;
  bool redone = false;
  if (!RedoPending(&redone) || !CheckpointAfterFailedLogSync()) return E_FAIL;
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
  if (!AppendBatch(frames, m_section.empty(), &start)) return E_FAIL;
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

bool CRedoWriter::SyncDatabase() {
  if (!m_file.Flush()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the database was not synced, errno %d\r\n", errno);
    // Every process's next checkpoint writes the log into the database again first. While
    // the log's state is unknown (a full recovery) the word stays 0: the next opener
    // replays the whole log anyway.
    LogState state = State();
    state.syncFailed = true;
    if (state.generation != 0) SetState(state);
    return false;
  }
  return true;
}

bool CRedoWriter::WriteDatabase(uint64_t at, const BYTE* bytes, DWORD count) {
  if (count == 0) {
    m_file.ForgetLength();
    return m_file.Length() >= at || m_file.Stream()->SetLength(at);
  }
  return m_file.WriteRaw(at, bytes, count) == count;
}

CRedoLog::Replayed CRedoWriter::ReplayInto(const CRedoLog::Header& header, uint64_t from, size_t batches,
                                           bool* changed, uint64_t* end, CRecoveryStop* stop) {
  m_file.ForgetLength();
  const uint64_t length = m_file.Length();
  m_applying = true;
  m_file.BeginWrite();
  const CRedoLog::Replayed replayed = m_log->Replay(header, from, batches, length,
                                                    [&](uint64_t at, const BYTE* bytes, DWORD count) {
                                                      *changed = true;
                                                      return WriteDatabase(at, bytes, count);
                                                    },
                                                    end, stop);
  m_file.EndWrite();
  m_applying = false;
  return replayed;
}

bool CRedoWriter::RedoPending(bool* changed) {
  m_lock.AssertHeld();
  if (!m_file.Word() || m_file.Word()->Load(kSlotApplying) == 0 || !m_log) return true;
  assert(m_file.WideDepth() > 0);
  CRedoLog::Header header;
  if (!FinishReset() || !MendedHeader(&header)) return false;
  // A batch under way is the last one: its writer marks it before it appends and moves the
  // end past it after. The mark is the start of the batch that ends at the end, or of a
  // whole batch just past it; any other is taken away, never replayed over newer bytes.
  const uint64_t applying = m_file.Word()->Load(kSlotApplying);
  const uint64_t from = applying - 1;
  const uint64_t last = State().end;
  if (from < CRedoLog::kHeaderSize || from > last ||
      !(from == last ? m_log->Continues(header, last) : m_log->Spans(header, from, last))) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockStorage: the change word marks a batch under way that is not the redo log's last: mark "
                u"taken away\r\n");
    Applied();
    return true;
  }
  uint64_t end = 0;
  const CRedoLog::Replayed replayed = ReplayInto(header, applying - 1, 1, changed, &end);
  if (replayed == CRedoLog::Replayed::kFailed) return false;
  if (replayed == CRedoLog::Replayed::kHostile) {
    // Not the engine's batch: dropped, and the log ends before it.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: a batch of the redo log breaks a bound: dropped\r\n");
    m_log->Retract(applying - 1);
    if (const LogState state = State(); state.end > applying - 1) SetEnd(state.generation, applying - 1);
  }
  // A batch that was appended whole moves the end past it, if its writer could not.
  if (const LogState state = State(); end > state.end) SetEnd(state.generation, end);
  Applied();
  return true;
}

bool CRedoWriter::SetLogAside(const char16_t* why) {
  const CWriteJournal::Target& target = m_file.JournalTarget();
  const std::string path = RedoLogPath(target.path);
  m_log.reset();
  if (!SetAside(path, u"redo log", why)) (void)platform::Io().Unlink(path.c_str());
  m_headerGeneration = 0;
  m_log = CRedoLog::Open(path, {target.device, target.inode, target.id}, target.folder ? target.folder->Get() : -1);
  return m_log != nullptr;
}

bool CRedoWriter::ReplayAll(bool* changed, CRecoveryStop* stop) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  if (!m_log) return false;
  CRedoLog::Header header;
  // Only an opener alone on the file may take the log away: others write to it.
  const bool alone = StateUnknown();
  if (const CRedoLog::Held held = m_log->ReadHeaderAs(&header); held != CRedoLog::Held::kOurs) {
    // Not this engine's header: nothing of the log is replayed, and it goes aside.
    if (held == CRedoLog::Held::kUndecodable && alone) return SetLogAside(kHeaderNotDecoded);
    return true;  // a new log, or another database's: nothing to replay
  }
  uint64_t end = 0;
  const CRedoLog::Replayed replayed = ReplayInto(header, CRedoLog::kHeaderSize, SIZE_MAX, changed, &end, stop);
  m_headerGeneration = 0;
  // An end short of the log's would let the next append overwrite batches not replayed.
  if (replayed == CRedoLog::Replayed::kFailed || replayed == CRedoLog::Replayed::kStopped) return false;
  if (replayed == CRedoLog::Replayed::kHostile && !alone) {
    // Replayed up to the bad batch; the checkpoint that follows resets the log in place.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: a batch of the redo log breaks a bound: the replay ends there\r\n");
    SetEnd(header.generation, end);
    return true;
  }
  if (replayed == CRedoLog::Replayed::kHostile) {
    // What came before the bad batch reaches the database's disk before the log that holds
    // it goes; a new log begins after the generation it had, so that older journals stay
    // recognisable.
    if (!SyncDatabase() || !SetLogAside(kBreaksABound) || !m_log->Reset(header.generation + 1, true)) return false;
    SetState({header.generation + 1, CRedoLog::kHeaderSize});
    return true;
  }
  // The generation goes on from the log's, so older journals stay recognisable.
  SetEnd(header.generation, end);
  return true;
}

bool CRedoWriter::Mend() {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  if (!m_log) return false;
  const LogState state = State();
  // The whole generation this process last knew: a new log begins past it.
  const uint64_t known = m_headerGeneration != 0 ? m_header.generation : 0;
  CRedoLog::Header header;
  m_headerGeneration = 0;
  if (m_log->ReadHeaderAs(&header) != CRedoLog::Held::kOurs) {
    // Cut or overwritten under its writers: every batch it held is in the database, which
    // reaches the disk before a new log begins.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockStorage: the redo log lost its header under its writers: a new log begins\r\n");
    return StartOver(known);
  }
  if (state.end == 0 && (Wrapped(header.generation) == state.generation ||
                         Wrapped(header.generation + 1) == state.generation))
    return FinishReset();  // a reset under way
  const uint64_t length = m_file.Length();
  // A word of 0 knows no end: the chain's is taken. Else the chain must reach the word's
  // end, whatever generation the word names: one that stops short lost batches that every
  // process may lean on (blocks logged whole, synced ends), so the log starts over.
  const bool unknown = state.generation == 0 && state.end == 0;
  if (!unknown && (state.end < CRedoLog::kHeaderSize || !m_log->Chains(header, state.end) ||
                   !m_log->Reaches(header, state.end, length))) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockStorage: the redo log's batches do not reach the change word's end (generation %I64u, end "
                u"%I64u): a new log begins\r\n",
                UINT64(state.generation), UINT64(state.end));
    return StartOver(std::max(known, header.generation));
  }
  if (!unknown && Wrapped(header.generation) == state.generation && !m_log->Continues(header, state.end))
    return true;
  if (!unknown && Wrapped(header.generation) == state.generation) {
    // A whole batch past the end is a writer's that died before it moved the end, if it
    // marked it; else batches appended since lie past an end written short.
    bool redone = false;
    if (m_file.Word()->Load(kSlotApplying) == state.end + 1) return RedoPending(&redone);
  }
  const uint64_t end = m_log->ChainEnd(header, length);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
              u"CBlockStorage: the change word's log state (generation %I64u, end %I64u) does not lead to the redo "
              u"log's batches: it is taken from the log (generation %I64u, end %I64u)\r\n",
              UINT64(state.generation), UINT64(state.end), UINT64(Wrapped(header.generation)), UINT64(end));
  // The flags may be another writer's, or bytes written over them: a failed sync of the
  // database stays marked (its checkpoint only writes the log in again); one of the log
  // stays with the process that saw it.
  SetState({header.generation, end, state.syncFailed, false});
  if (const uint64_t applying = m_file.Word()->Load(kSlotApplying); applying != 0 && applying - 1 > end) Applied();
  return true;
}

bool CRedoWriter::StartOver(uint64_t after) {
  Applied();  // a mark of a batch under way leads into what is gone
  if (Checkpoint(true, after)) return true;
  m_logSyncFailed = true;  // what it held may be gone: nothing commits before a reset
  return false;
}

bool CRedoWriter::Grown() const { return m_log && (State().end > kCheckpointBytes || LogSyncFailed()); }

bool CRedoWriter::Checkpoint(bool cut, uint64_t after) {
  m_lock.AssertHeld();
  if (!m_log || m_file.TransactionsOpen() || m_file.Word()->Load(kSlotApplying) != 0) return false;
  assert(m_file.WideDepth() > 0);
  if (!FinishReset()) return false;
  CRedoLog::Header header;
  const bool known = after == 0 && Header(&header);
  // 1. After a failed sync (of any process) the database's pages may be lost: the log is
  // written into it again first; a log that lost batches would write older bytes.
  bool changed = false;
  CRecoveryStop stop;
  if (State().syncFailed && known && !ReplayAll(&changed, &stop)) return false;
  // 2. What the log holds reaches the database's disk before the log lets go of it.
  if (!SyncDatabase()) return false;
  const uint64_t generation = std::max(after, known ? header.generation : State().generation) + 1;
  // 3. Every writer sees the generation move before the log does.
  SetState({generation, 0});
  m_headerGeneration = 0;
  // 4, 5. A writer that finds the end at 0 finishes what a kill leaves here.
  if (!m_log->Reset(generation, cut)) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the redo log was not reset, errno %d\r\n", errno);
    m_logSyncFailed = true;  // the log is in no known state: nothing commits before a reset
    return false;
  }
  // 6.
  SetState({generation, CRedoLog::kHeaderSize});
  m_pending.clear();  // on the disk with the database
  // What this process logged whole or synced was of the generation gone.
  m_whole.clear();
  m_wholeGeneration = 0;
  m_syncedGeneration = 0;
  m_logSyncFailed = false;
  m_unsynced = false;
  return true;
}
