// The block storage's open and its recovery: what dead writers left is rolled back and the
// redo log replayed before anything is read, and the log is checkpointed as it grows.
#include <cerrno>

#include "common/trace/trace.h"
#include "platform/base/last_error.h"
#include "platform/fs/byte_lock.h"
#include "platform/fs/share_mode.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/recovery_stop.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/log/database_files.h"

HRESULT CBlockStorage::InitData(IBasicStream* stream, DWORD headerOffset) {
  if (!stream) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  WriteBackLocked();
  TrimFile();
  Checkpoint(true);
  m_redo.Close();
  m_file.Close();
  m_writeBack.Reset();
  if (HRESULT hr = m_dispatcher.InitEventDispatcher(u"BlockStorageEventDispatcher"); FAILED(hr)) return hr;
  if (!m_file.Open(stream)) {
    const DWORD error = platform::GetLastError();
    if (error == platform::ERROR_REVISION_MISMATCH) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CBlockStorage: a program of an earlier version has the database open; it opens once that program "
                  u"has ended\r\n");
    } else {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CBlockStorage: the database file's change word is unavailable (error %lu)\r\n", ULONG(error));
    }
    m_file.Close();
    return E_FAIL;
  }
  m_allocator.SetHeaderOffset(headerOffset);
  m_cache.Reset(Lasting());
  m_headerCached = false;
  // Nothing is read before what dead writers left open is rolled back.
  if (Lasting()) {
    // Recovery waits for the database's id and its log: without them a dead writer's
    // journal would pass for another database's, or for one its log has committed.
    if (HRESULT locked = EnterFileWide(false); FAILED(locked)) return locked;
    // A move or removal between the open and the lock: its name leads elsewhere.
    if (!m_file.AtItsName()) {
      UnlockFileWide();
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CBlockStorage: the database file was moved or removed as it was opened\r\n");
      return E_FAIL;
    }
    // Read under the file-wide lock: a full recovery may give a file made before ids one.
    m_file.ReadDatabaseId(headerOffset);
    HRESULT recovered = S_OK;
    if (m_redo.Open() && m_redo.StateUnknown()) {
      recovered = RecoverFully();
      if (SUCCEEDED(recovered)) recovered = GiveDatabaseId(headerOffset);
    } else {
      // What dead writers left under a guard its next take rolls back.
      RecoverLocked(CBlockWriteBack::GuardsOf({}));
    }
    UnlockFileWide();
    if (FAILED(recovered)) return recovered;
  }
  HRESULT hr = m_allocator.ReadHeader();
  m_headerCached = SUCCEEDED(hr) && Lasting();
  return hr;
}

bool CBlockStorage::ApplierMayBeDead() {
  const uint64_t mark = m_file.Word()->Load(kSlotApplying);
  if (mark == 0 || mark == m_liveMark) return false;
  // A batch marked applying is written in place under the file-wide lock, which its
  // writer holds from before the mark until it takes the mark away. While another
  // description holds that lock, its holder lives: the applier, or one that took the lock
  // after it and redid the batch then (LockFileWide). Only a lock nobody holds may hide a
  // dead applier; the folder is scanned for it then alone. A mark once found held is not
  // looked at again: should its writer die, the next holder of the lock (this storage's
  // next allocation or commit among them) redoes the batch, and its account's abandoned
  // mutex calls for recovery at once.
  if (platform::ByteHeldByOthers(m_file.Descriptor(), platform::kFileWideLockOffset) != 1) return true;
  m_liveMark = mark;
  return false;
}

void CBlockStorage::RecoverLocked(const std::vector<std::u16string>& guards, bool all) {
  if (m_writeBack.RecoverDead(guards, all)) DropCache();
}

HRESULT CBlockStorage::RecoverFully() {
  // A stop leaves the files as a kill would: the log is not reset, and the next full
  // recovery (nobody holds the word: its log slot stays 0) starts again from the journals.
  CRecoveryStop stop;
  CWriteJournal::Recoverer recoverer;
  recoverer.holdsFileWide = true;
  const CWriteJournal::Recovered undone = CWriteJournal::RecoverDeadJournals(
      m_file.Descriptor(), m_file.JournalTarget(), m_redo.StoredGeneration(), [this] { m_file.Bump(); }, &stop,
      recoverer);
  if (!undone.stopped) m_writeBack.MendCounts(undone);
  bool changed = undone.changed;
  const bool replayed = !undone.failed && !undone.stopped && m_redo.ReplayAll(&changed, &stop);
  if (changed) {
    m_file.Bump();
    DropCache();
  }
  // A power cut may leave part of a block that an uncommitted append was writing past the
  // counted blocks: nothing reaches it, and the room past them is kept in whole blocks.
  UINT64 end = 0;
  m_file.ForgetLength();
  if (replayed && SUCCEEDED(m_allocator.ReadHeader()) && m_header.BlockOffset(m_header.blockCount, &end)) {
    const UINT64 length = m_file.Length();
    if (length > end && (length - end) % m_header.blockLength != 0) {
      m_file.BeginWrite();
      m_file.Stream()->SetLength(end + (length - end) / m_header.blockLength * m_header.blockLength);
      m_file.EndWrite();
      m_file.ForgetLength();
    }
  }
  m_headerCached = false;
  if (stop.Stopped()) return E_ABORT;
  if (!replayed || !m_redo.Checkpoint(true)) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the database could not be recovered\r\n");
    return E_FAIL;
  }
  if (undone.scope + undone.fileWide > 0 || changed)
    TraceOutput(
        TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
        u"CBlockStorage: recovered: %u scope and %u file-wide transactions rolled back, the redo log replayed\r\n",
        undone.scope, undone.fileWide);
  return S_OK;
}

HRESULT CBlockStorage::GiveDatabaseId(DWORD headerOffset) {
  if (m_file.JournalTarget().id != 0) return S_OK;
  BYTE raw[BlockStorageHeader::kSize];
  if (!m_file.Read(headerOffset, raw, sizeof(raw)) || !HasDatabaseIdRoom(raw, headerOffset)) return S_OK;
  BYTE id[kDatabaseIdSize];
  coding::PutU64(id, NewDatabaseId());
  // The log holds no batch now. Its checkpoint syncs the id to the disk, then writes a
  // header that names it: a power cut between leaves a log of no file, which the next
  // full recovery resets.
  // A file this process cannot write (opened to read) goes on without one.
  if (!m_file.WriteThrough(headerOffset + BlockStorageHeader::kSize, id, sizeof(id))) return S_OK;
  m_file.ReadDatabaseId(headerOffset);
  m_redo.Close();
  if (!m_redo.Open() || !m_redo.Checkpoint(true)) {
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the database could not be given an id\r\n");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CBlockStorage::MoveFiles(const std::string& to) {
  platform::AutoLock lock(m_cs);
  if (!Lasting() || !m_redo.Active() || FAILED(WriteBackLocked())) return E_FAIL;
  if (HRESULT locked = LockFileWide(); FAILED(locked)) return locked;
  // A dead writer's open scope is rolled back first; a live one's keeps the file where it is.
  RecoverLocked({}, true);
  const HRESULT hr = m_redo.Checkpoint(true) ? MoveDatabaseFiles(m_file.JournalTarget().path, to) : E_FAIL;
  // Every process that has it open writes nothing more into it (kSlotMoves).
  if (SUCCEEDED(hr)) m_file.NoteMoved();
  UnlockFileWide();
  return hr;
}

void CBlockStorage::Checkpoint(bool closing) {
  if (!Lasting() || !m_redo.Active() || !(closing ? m_redo.Used() || m_redo.Kept() : m_redo.Grown())) return;
  // The database's pages go to the disk before the file-wide lock is taken, when the
  // checkpoint looks likely to run (no transaction counted open, no batch applying): its
  // own sync under the lock, which every other writer waits for, then finds little left.
  // A failed sync may have let pages go that a later one no longer reports, so it is the
  // checkpoint's failure, marked under the lock as one there would be.
  const bool ahead = !m_file.TransactionsOpen() && m_file.Word()->Load(kSlotApplying) == 0;
  const bool synced = !ahead || m_file.Flush();
  const int error = errno;
  if (FAILED(LockFileWide())) return;
  // At close the log gives its blocks back; while writers go on, they are written over.
  if (synced) (void)m_redo.Checkpoint(closing);
  else m_redo.DatabaseSyncFailed(error);
  UnlockFileWide();
}

HRESULT CBlockStorage::RecoverDeadWriters(std::u16string_view guard) {
  platform::AutoLock lock(m_cs);
  if (!Lasting()) return S_OK;
  // Where no journal at the guard's names (or those of scopes under none) holds a
  // transaction and the word marks no batch applying nor a section open, nothing is to be
  // rolled back or redone: the file-wide lock, whose release wakes every waiter of the
  // machine, is not taken for it. The names are read, never the folder: the take costs
  // the same whatever else lies there.
  const std::vector<std::u16string> guards = CBlockWriteBack::GuardsOf(guard);
  const bool marked = !m_file.Word() || m_file.Word()->Load(kSlotApplying) != 0 || m_file.FileWideCountedOpen();
  if (!m_writeBack.OwesRollback() && !marked && !CWriteJournal::AnyHot(m_file.JournalTarget(), guards)) return S_OK;
  if (HRESULT locked = LockFileWide(); FAILED(locked)) return locked;
  RecoverLocked(guards);
  // Its scopes commit nothing until the rollback is done (CBlockWriteBack::Owed).
  const bool owed = m_writeBack.OwesRollback();
  UnlockFileWide();
  return owed ? E_FAIL : S_OK;
}
