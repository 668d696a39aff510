// CRedoWriter's second story (redo_writer.h has the first, the append path, and the word's
// log slot): checkpoints, recovery, the finish of a reset a writer left half done, and the
// mend of what a member wrote to the word or the log.
//
// Checkpoint (log past kCheckpointBytes, and at close; nobody's transaction counted open),
// each step ordered against the word so that a kill or a power cut between any two leaves
// a state the next writer and the next opener understand:
//
//   0. sync the database, before the  (CBlockStorage::Checkpoint) so that step 2, which
//      file-wide lock                    every other writer waits for, finds little left;
//                                        failed: marked as step 2's failure would be
//   1. (after a failed database sync) replay the whole log into the database
//   2. sync the database              kill: the old generation goes on
//   3. word := {next generation,      kill: a writer under the file-wide lock finds end 0
//              end 0, flag cleared}      and finishes the reset from step 4
//   4. write the new header, sync it  power cut before: the old header and its batches
//                                        (replayed again: harmless); after: the new one
//   5. cut the log to its header      frames past the header name the old generation:
//      (at close and after recovery;     under the new header they end the chain. Else
//      else back to kKeepBytes when      the file keeps its blocks, which the new
//      longer)                           generation's batches are written over
//   6. word := {next generation, 64}
//
// Journals older than the generation are stale. A checkpoint that finds a transaction
// counted open, or a batch marked applying, lets the storage's recovery run first (dead
// writers' journals, and counts a member wrote: CBlockWriteBack::RecoverDead).
//
// Recovery. The change word's log slot is 0 when no process holds the word (it vanished
// with the last one): nobody is writing, and the file may have lost what was not synced.
// Then the opener replays the log, and lets go of it only once the database's disk holds
// what it replayed:
//
//   1. roll back dead writers' journals     each rollback synced before its journal goes
//      of the log's generation
//   2. replay every complete batch, in      written in place, not synced; kill or power
//      order, up to one that breaks a        cut: the log is as it was, the next opener
//      bound or a header that                replays it again
//      does not decode (redo_log.h)
//   3. sync the database                    failed: the recovery fails, the log stays
//      (none broken: the checkpoint's step 2)
//   4. none broken: the checkpoint's steps  power cut: the old log, replayed again over
//      3..6 (above); one broken: set the     what the database holds already, or the
//      log aside (set_aside.h), begin a      new one
//      new one after its generation
//
// While some process holds the word, only a batch whose writer died (or failed) between
// its append and the end of its writes in place is replayed, after the journals of dead
// writers were rolled back; a single batch that breaks a bound is dropped. A stop of the
// service (recovery_stop.h) ends a full recovery between batches: the word and the log
// stay as they were, so the next opener replays the whole log again.
//
// Mend. A member may write the word and the log while writers hold them. Every append
// looks first (CRedoLog::Append: the header, the commit frame before the end); what does
// not lead to the end in force is mended under the file-wide lock. A chain that still
// reaches the word's end gives the word its generation and end (and batches past an end
// written short); one that stops short of it, or a header lost, starts the log over
// (StartOver): the database is synced and a new generation clears every process's record
// of blocks logged whole and of its synced end, which batches that are gone would
// otherwise seem to back. An applying mark is honoured only at the start of the batch
// that ends at the word's end, or of a whole batch just past it.
#include <algorithm>
#include <cassert>
#include <cerrno>

#include "common/trace/trace.h"
#include "platform/fs/file_io.h"
#include "storage/engine/blocks/redo_writer.h"
#include "storage/engine/log/set_aside.h"

bool CRedoWriter::FinishReset() {
  assert(m_file.WideDepth() > 0);
  LogState state = State();
  if (state.generation == 0 || state.end != 0) return true;
  // The writer that began it died between steps 3 and 6 (above): the database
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

bool CRedoWriter::SyncDatabase() {
  if (m_file.Flush()) return true;
  DatabaseSyncFailed(errno);
  return false;
}

void CRedoWriter::DatabaseSyncFailed(int error) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CRedoWriter: the database was not synced, errno %d\r\n", error);
  // Every process's next checkpoint writes the log into the database again first. While
  // the log's state is unknown (a full recovery) the word stays 0: the next opener
  // replays the whole log anyway.
  LogState state = State();
  state.syncFailed = true;
  if (state.generation != 0) SetState(state);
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

bool CRedoWriter::Settle() {
  if (!m_settle || m_settling) return false;
  m_settling = true;
  m_settle();
  m_settling = false;
  return true;
}

bool CRedoWriter::RedoPending(bool* changed, bool settled) {
  m_lock.AssertHeld();
  if (!m_file.Word() || m_file.Word()->Load(kSlotApplying) == 0 || !m_log) return true;
  assert(m_file.WideDepth() > 0);
  // Recovery rolls the dead writers' journals back, then replays the batch itself.
  if (!settled && Settle()) return m_file.Word()->Load(kSlotApplying) == 0;
  CRedoLog::Header header;
  if (!FinishReset() || !MendedHeader(&header)) return false;
  // A batch under way is the last one: its writer marks it before it appends and moves the
  // end past it after. The mark is the start of the batch that ends at the end, or of a
  // whole batch just past it; any other is taken away, never replayed over newer bytes.
  const uint64_t applying = m_file.Word()->Load(kSlotApplying);
  const uint64_t from = applying - 1;
  const uint64_t last = State().end;
  if (from < CRedoLog::kHeaderSize || from > last ||
      !(from == last ? m_log->LeadsAt(header, last) == CRedoLog::Lead::kOn : m_log->Spans(header, from, last))) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRedoWriter: the change word marks a batch under way that is not the redo log's last: mark "
                u"taken away\r\n");
    Applied();
    return true;
  }
  uint64_t end = 0;
  const CRedoLog::Replayed replayed = ReplayInto(header, applying - 1, 1, changed, &end);
  if (replayed == CRedoLog::Replayed::kFailed) return false;
  if (replayed == CRedoLog::Replayed::kHostile) {
    // Not the engine's batch: dropped, and the log ends before it.
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CRedoWriter: a batch of the redo log breaks a bound: dropped\r\n");
    m_log->Retract(applying - 1);
    if (const LogState state = State(); state.end > applying - 1) SetEnd(state.generation, applying - 1);
  }
  // A batch that was appended whole moves the end past it, if its writer could not.
  if (const LogState state = State(); end > state.end) SetEnd(state.generation, end);
  Applied();
  return true;
}

CRedoLog::Noted CRedoWriter::ApplyingNote(uint64_t* note) {
  m_lock.AssertHeld();
  const uint64_t applying = m_file.Word() ? m_file.Word()->Load(kSlotApplying) : 0;
  if (applying == 0 || !m_log) return CRedoLog::Noted::kNone;
  CRedoLog::Header header;
  // A header not known now (a reset under way, a log a member wrote over) tells nothing.
  if (!Header(&header)) return CRedoLog::Noted::kUnnoted;
  return m_log->NoteAt(header, applying - 1, note);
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
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRedoWriter: a batch of the redo log breaks a bound: the replay ends there\r\n");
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
                u"CRedoWriter: the redo log lost its header under its writers: a new log begins\r\n");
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
  const CRedoLog::Lead lead =
      unknown || state.end < CRedoLog::kHeaderSize ? CRedoLog::Lead::kOff : m_log->LeadsAt(header, state.end);
  if (!unknown && (lead == CRedoLog::Lead::kOff || !m_log->Reaches(header, state.end, length))) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CRedoWriter: the redo log's batches do not reach the change word's end (generation %I64u, end "
                u"%I64u): a new log begins\r\n",
                UINT64(state.generation), UINT64(state.end));
    return StartOver(std::max(known, header.generation));
  }
  if (!unknown && Wrapped(header.generation) == state.generation && lead == CRedoLog::Lead::kEnd) return true;
  if (!unknown && Wrapped(header.generation) == state.generation) {
    // A whole batch past the end is a writer's that died before it moved the end, if it
    // marked it; else batches appended since lie past an end written short.
    bool redone = false;
    if (m_file.Word()->Load(kSlotApplying) == state.end + 1) return RedoPending(&redone);
  }
  const uint64_t end = m_log->ChainEnd(header, length);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
              u"CRedoWriter: the change word's log state (generation %I64u, end %I64u) does not lead to the redo "
              u"log's batches: it is taken from the log (generation %I64u, end %I64u)\r\n",
              UINT64(state.generation), UINT64(state.end), UINT64(Wrapped(header.generation)), UINT64(end));
  // The flags may be another writer's, or bytes written over them: a failed sync of the
  // database stays marked (its checkpoint only writes the log in again); one of the log
  // stays with the process that saw it.
  SetState({header.generation, end, state.syncFailed, false, state.placed});
  if (const uint64_t applying = m_file.Word()->Load(kSlotApplying); applying != 0 && applying - 1 > end) Applied();
  return true;
}

bool CRedoWriter::StartOver(uint64_t after) {
  Applied();  // a mark of a batch under way leads into what is gone
  if (Checkpoint(true, after)) return true;
  m_logSyncFailed = true;  // what it held may be gone: nothing commits before a reset
  return false;
}

bool CRedoWriter::Grown() const {
  m_lock.AssertHeld();
  return m_log && (State().end > kCheckpointBytes || LogSyncFailed());
}

bool CRedoWriter::Checkpoint(bool cut, uint64_t after) {
  m_lock.AssertHeld();
  if (!m_log) return false;
  const auto held = [this] { return m_file.TransactionsOpen() || m_file.Word()->Load(kSlotApplying) != 0; };
  // A dead writer's, or counts a member wrote: recovery settles them first.
  if (held()) (void)Settle();
  if (held()) return false;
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
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CRedoWriter: the redo log was not reset, errno %d\r\n", errno);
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
  m_boundTraced = false;
  return true;
}
