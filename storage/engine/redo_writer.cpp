#include "storage/engine/redo_writer.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "common/trace/trace.h"

namespace {

constexpr unsigned kEndBits = 40;
constexpr uint64_t kEndMask = (uint64_t(1) << kEndBits) - 1;

bool AllZero(const BYTE* bytes, DWORD count) {
  return std::all_of(bytes, bytes + count, [](BYTE b) { return b == 0; });
}

}  // namespace

bool CRedoWriter::Open() {
  m_lock.AssertHeld();
  const CWriteJournal::Target& target = m_file.JournalTarget();
  m_log = target.path.empty() ? nullptr : CRedoLog::Open(RedoLogPath(target.path), target.device, target.inode);
  m_headerGeneration = 0;
  m_basedGeneration = 0;
  m_based.clear();
  m_section.clear();
  if (!m_log)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: no redo log beside the database file, errno %d\r\n",
                errno);
  return m_log != nullptr;
}

void CRedoWriter::Close() {
  // Growth held back that no checkpoint covered goes to the log before it closes.
  if (m_log && !m_pending.empty()) (void)AppendBatch({});
  m_log.reset();
  m_section.clear();
  m_pending.clear();
}

CRedoWriter::LogState CRedoWriter::State() const {
  const uint64_t packed = m_file.Word() ? m_file.Word()->Load(kSlotLog) : 0;
  return {packed >> kEndBits, packed & kEndMask};
}

void CRedoWriter::SetState(const LogState& state) {
  m_file.Word()->Store(kSlotLog, (state.generation << kEndBits) | (state.end & kEndMask));
}

uint64_t CRedoWriter::Generation() const { return m_log ? State().generation : 0; }

uint64_t CRedoWriter::StoredGeneration() {
  CRedoLog::Header header;
  return m_log && m_log->ReadHeader(&header) ? header.generation : 0;
}

bool CRedoWriter::Used() const { return m_log && State().end > CRedoLog::kHeaderSize; }

bool CRedoWriter::StateUnknown() const { return m_file.Word() && m_file.Word()->Load(kSlotLog) == 0; }

bool CRedoWriter::Header(CRedoLog::Header* header) {
  const uint64_t generation = State().generation;
  if (m_headerGeneration != generation || generation == 0) {
    if (!m_log->ReadHeader(&m_header) || m_header.generation != generation) return false;
    m_headerGeneration = generation;
  }
  *header = m_header;
  return true;
}

bool CRedoWriter::AppendBatch(const std::vector<CRedoLog::Frame>& frames) {
  LogState state = State();
  CRedoLog::Header header;
  if (!m_log || !Header(&header)) return false;
  // Growth sections held back go first, in the same batch.
  std::vector<CRedoLog::Frame> joined;
  if (!m_pending.empty()) {
    try {
      for (const Recorded& write : m_pending)
        joined.push_back({write.at, write.bytes.empty() ? nullptr : write.bytes.data(), write.count});
      joined.insert(joined.end(), frames.begin(), frames.end());
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  uint64_t end = 0;
  if (!m_log->Append(header, state.end, joined.empty() ? frames : joined, &end) || end > kEndMask) {
    m_log->Retract(state.end);
    return false;
  }
  m_pending.clear();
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
  if (!m_log->Sync()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the redo log was not synced, errno %d\r\n", errno);
    m_logSyncFailed = true;
    return false;
  }
  m_unsynced = false;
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
  FollowGeneration();
  std::vector<uint64_t> pages;
  for (const auto& [at, count] : regions) {
    if (count == 0) continue;
    for (uint64_t page = at / kPage; page <= (at + count - 1) / kPage; ++page)
      if (page * kPage < m_basedLimit && !m_based.count(page) &&
          std::find(pages.begin(), pages.end(), page) == pages.end())
        pages.push_back(page);
  }
  if (pages.empty()) return true;
  std::vector<BYTE> bytes;
  std::vector<CRedoLog::Frame> frames;
  try {
    bytes.resize(pages.size() * kPage);
    frames.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      const UINT64 at = pages[i] * kPage;
      const DWORD count = static_cast<DWORD>(std::min<UINT64>(kPage, m_basedLimit - at));
      if (!m_file.Read(at, bytes.data() + i * kPage, count)) return false;
      frames.push_back({at, bytes.data() + i * kPage, count});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Not known to be on the disk when the sync fails: nothing may lean on it.
  if (!AppendBatch(frames) || !SyncLog()) return false;
  try {
    m_based.insert(pages.begin(), pages.end());
  } catch (const std::bad_alloc&) {
  }
  return true;
}

bool CRedoWriter::BeforeWrite(UINT64 at, const void* bytes, DWORD count) {
  if (m_applying || !m_log) return true;
  if (count == 0) {
    // The file grows to `at`: a section's growth goes with its batch.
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
  const bool holdBack = std::exchange(m_holdBackSection, false);
  if (m_section.empty() || !m_log) return S_FALSE;
  if (holdBack) {
    HoldBack();
    if (m_section.empty()) return S_FALSE;
  }
  // A batch still marked applying goes first: its mark is about to be taken.
  bool redone = false;
  if (!RedoPending(&redone)) {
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
  m_file.Word()->Store(kSlotApplying, State().end + 1);
  const bool appended = AppendBatch(frames);
  m_section.clear();
  if (!appended) {
    m_file.Word()->Store(kSlotApplying, 0);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CRedoWriter::Commit(const std::vector<CRedoLog::Frame>& frames, bool durable) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  if (!m_log) return E_FAIL;
  bool redone = false;
  if (!RedoPending(&redone) || (m_logSyncFailed && !Checkpoint())) return E_FAIL;
  // Blocks written in place without a batch reach the disk before a batch that may
  // point at them is synced.
  if (durable && !SyncUnlogged()) return E_FAIL;
  const LogState before = State();
  m_file.Word()->Store(kSlotApplying, before.end + 1);
  if (!AppendBatch(frames)) {
    m_file.Word()->Store(kSlotApplying, 0);
    return E_FAIL;
  }
  if (durable && !SyncLog()) {
    // A failed sync is a failure: the batch is taken back, never replayed.
    m_log->Retract(before.end);
    SetState(before);
    m_file.Word()->Store(kSlotApplying, 0);
    return E_FAIL;
  }
  return S_OK;
}

void CRedoWriter::Applied() { m_file.Word()->Store(kSlotApplying, 0); }

void CRedoWriter::NoteUnlogged() {
  const uint64_t value = m_file.Word()->Load(kSlotUnlogged);
  m_file.Word()->Store(kSlotUnlogged, value + (uint64_t(1) << 32));
}

bool CRedoWriter::SyncUnlogged() {
  const uint64_t value = m_file.Word()->Load(kSlotUnlogged);
  return (value >> 32) == (value & 0xFFFFFFFFu) || SyncDatabase();
}

bool CRedoWriter::SyncDatabase() {
  // The count the sync covers is read before it: a scope that comes after is not covered.
  const uint64_t value = m_file.Word()->Load(kSlotUnlogged);
  if (!m_file.Flush()) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the database was not synced, errno %d\r\n", errno);
    m_databaseSyncFailed = true;
    return false;
  }
  m_databaseSyncFailed = false;
  m_file.Word()->Store(kSlotUnlogged, (value & ~uint64_t(0xFFFFFFFFu)) | (value >> 32));
  return true;
}

bool CRedoWriter::WriteDatabase(uint64_t at, const BYTE* bytes, DWORD count) {
  if (count == 0) {
    m_file.ForgetLength();
    return m_file.Length() >= at || m_file.Stream()->SetLength(at);
  }
  return m_file.WriteRaw(at, bytes, count) == count;
}

bool CRedoWriter::RedoPending(bool* changed) {
  m_lock.AssertHeld();
  const uint64_t applying = m_file.Word() ? m_file.Word()->Load(kSlotApplying) : 0;
  if (applying == 0 || !m_log) return true;
  CRedoLog::Header header;
  if (!Header(&header)) return false;
  uint64_t end = 0;
  m_applying = true;
  m_file.BeginWrite();
  const bool done = m_log->Replay(header, applying - 1, 1,
                                  [&](uint64_t at, const BYTE* bytes, DWORD count) {
                                    *changed = true;
                                    return WriteDatabase(at, bytes, count);
                                  },
                                  &end);
  m_file.EndWrite();
  m_applying = false;
  if (!done) return false;
  // A batch that was appended whole moves the end past it, if its writer could not.
  if (const LogState state = State(); end > state.end) SetState({state.generation, end});
  Applied();
  return true;
}

bool CRedoWriter::ReplayAll(bool* changed) {
  m_lock.AssertHeld();
  if (!m_log) return false;
  CRedoLog::Header header;
  if (!m_log->ReadHeader(&header)) return true;  // a new log: nothing to replay
  uint64_t end = 0;
  m_applying = true;
  m_file.BeginWrite();
  const bool done = m_log->Replay(header, CRedoLog::kHeaderSize, SIZE_MAX,
                                  [&](uint64_t at, const BYTE* bytes, DWORD count) {
                                    *changed = true;
                                    return WriteDatabase(at, bytes, count);
                                  },
                                  &end);
  m_file.EndWrite();
  m_applying = false;
  // The generation goes on from the log's, so older journals stay recognisable.
  SetState({header.generation, end});
  m_headerGeneration = 0;
  return done;
}

bool CRedoWriter::Grown() const { return m_log && State().end > kCheckpointBytes; }

bool CRedoWriter::Checkpoint() {
  m_lock.AssertHeld();
  if (!m_log || m_file.TransactionsOpen() || m_file.Word()->Load(kSlotApplying) != 0) return false;
  CRedoLog::Header header;
  const bool known = State().generation != 0 && Header(&header);
  // After a failed sync the database's pages may be lost: they are written again first.
  bool changed = false;
  if (m_databaseSyncFailed && known && !ReplayAll(&changed)) return false;
  // What the log holds reaches the database's disk before the log lets go of it.
  if (!SyncDatabase()) return false;
  const uint64_t generation = (known ? header.generation : State().generation) + 1;
  if (!m_log->Reset(generation)) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the redo log was not reset, errno %d\r\n", errno);
    m_logSyncFailed = true;  // the log is in no known state: nothing commits before a reset
    return false;
  }
  SetState({generation, CRedoLog::kHeaderSize});
  m_headerGeneration = 0;
  m_pending.clear();  // on the disk with the database
  m_logSyncFailed = false;
  m_unsynced = false;
  return true;
}
