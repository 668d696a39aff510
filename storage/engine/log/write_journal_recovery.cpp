// The recovery of dead writers' journals (write_journal.h, Liveness): one pass sorts each
// journal by whose it is, then rolls the dead writers' transactions back.
#include <algorithm>
#include <memory>

#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/same_file.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"
#include "storage/engine/log/set_aside.h"
#include "storage/engine/log/write_journal.h"
#include "storage/engine/log/write_journal_io.h"

using log_io::ReadAll;
using log_io::WriteAll;
using write_journal_io::FamilyPaths;
using write_journal_io::Header;
using write_journal_io::JournalPaths;
using write_journal_io::OpenJournalFile;
using write_journal_io::ReadHeader;
using write_journal_io::ReadRecords;
using write_journal_io::RecordPlace;
using write_journal_io::Retire;

namespace {

// Whether the writer of a valid header is dead by the lock that guarded its transaction
// (write_journal.h, Liveness); a guard taken to tell it is kept in *taken until the
// rollback is done. False where only the writer's flock tells.
bool DeadByGuard(const Header& header, const CWriteJournal::Recoverer& recoverer,
                 std::unique_ptr<platform::NamedMutex>* taken) {
  if (header.previous) return false;
  if (header.kind == CWriteJournal::KIND_FILE_WIDE) return recoverer.holdsFileWide;
  if (header.guard.empty()) return false;
  // The calling thread holds the guard: every other transaction under it is a dead one's.
  if (CLockScope::Holds(header.guard)) return header.writer != CWriteJournal::ThisWriter();
  auto mutex = platform::NamedMutex::OpenExisting(header.guard);
  if (!mutex) return platform::GetLastError() == platform::ERROR_FILE_NOT_FOUND;  // nobody holds it
  const DWORD wait = mutex->Lock(0);
  if (wait != platform::WAIT_OBJECT_0 && wait != platform::WAIT_ABANDONED) return false;  // held: a live writer's
  *taken = std::move(mutex);
  return true;
}

}  // namespace

CWriteJournal::Recovered CWriteJournal::RecoverDeadJournals(int databaseFd, const Target& target,
                                                            uint64_t minGeneration,
                                                            const std::function<void()>& beforeWrite,
                                                            CRecoveryStop* stop) {
  return RecoverDeadJournals(databaseFd, target, minGeneration, beforeWrite, stop, Recoverer());
}

namespace {

// One recovery pass over a database's journals (RecoverDeadJournals), in two phases: each
// journal is sorted once by whose it is (Sort), then the dead writers' ones are rolled back
// (RollBackDead).
class CDeadJournalPass {
 public:
  CDeadJournalPass(int databaseFd, const CWriteJournal::Target& target, uint64_t minGeneration,
                   const std::function<void()>& beforeWrite, CRecoveryStop* stop,
                   const CWriteJournal::Recoverer& recoverer, CWriteJournal::Recovered* result)
      : m_databaseFd(databaseFd),
        m_target(target),
        m_minGeneration(minGeneration),
        m_beforeWrite(beforeWrite),
        m_stop(stop),
        m_recoverer(recoverer),
        m_result(*result),
        m_limit(PreImageLimit(databaseFd)) {}

  // The caller's own journals and live writers' ones are counted open, those with nothing
  // to roll back retired; the dead writers' ones stay open, with the guard taken to tell so.
  // A stop leaves the journals not yet sorted where they are, for the next pass.
  void Sort(const std::vector<std::string>& journals) {
    for (const std::string& path : journals) {
      if (m_stop && m_stop->Requested()) {
        m_result.stopped = true;
        m_result.complete = false;
        return;
      }
      SortOne(path);
    }
  }

  // Scope transactions first, then file-wide ones (a file-wide section commits before the
  // scope around it goes on, so its pre-images are the older ones).
  void RollBackDead() {
    std::stable_partition(m_dead.begin(), m_dead.end(),
                          [](const Dead& d) { return d.header.kind == CWriteJournal::KIND_SCOPE; });
    for (Dead& d : m_dead) {
      const bool done = !m_result.stopped && RollBack(d);
      if (!done) {
        if (!m_result.stopped) m_result.failed = true;
        CountOpen(d.header);  // still open
      }
      platform::Io().Close(d.fd);
      if (d.guard) d.guard->Unlock();
    }
  }

 private:
  struct Dead {
    int fd;
    std::string path;
    Header header;
    std::unique_ptr<platform::NamedMutex> guard;
  };

  // A pre-image lies within the file, which may have lost the growth a power cut did not
  // keep: up to one allocation's room past it.
  static uint64_t PreImageLimit(int databaseFd) {
    uint64_t length = 0;
    return write_journal_io::FileLength(databaseFd, &length)
               ? std::min<uint64_t>(length + CRedoLog::kMaxGrowth, CRedoLog::kMaxDatabaseBytes)
               : 0;
  }

  // A journal without an id is an earlier version's, written into this database since it
  // got one: it is known by device and inode, as that version's logs are.
  bool Ours(const Header& header) const {
    return platform::IsSameFile(platform::FileKey{header.device, header.inode},
                                platform::FileKey{m_target.device, m_target.inode}) &&
           (header.id == m_target.id || header.id == 0);
  }

  void CountOpen(const Header& header) {
    ++(header.kind == CWriteJournal::KIND_SCOPE ? m_result.openScope : m_result.openFileWide);
  }

  void SortOne(const std::string& path) {
    bool unread = false;
    const int fd = OpenJournalFile(path, true, &unread);
    if (unread) m_result.complete = false;
    if (fd < 0) return;
    Header header;
    const bool mine = std::find(m_recoverer.own.begin(), m_recoverer.own.end(), path) != m_recoverer.own.end();
    const bool hot = ReadHeader(fd, &header);
    const bool current = hot && Ours(header) && header.generation >= m_minGeneration;
    if (mine) {
      if (current) CountOpen(header);
      platform::Io().Close(fd);
      return;
    }
    // The flock: free once its writer let go of the journal (or died).
    const bool unlocked = write_journal_io::TakeFlock(fd);
    std::unique_ptr<platform::NamedMutex> guard;
    const bool writerDead = unlocked || (hot && DeadByGuard(header, m_recoverer, &guard));
    if (!writerDead) {
      if (current) CountOpen(header);  // its writer lives
      platform::Io().Close(fd);
    } else if (!current) {
      // Nothing to roll back, the database it was written for is gone, or it is left over
      // from a transaction that committed before the redo log's generation began.
      (void)Retire(fd, path);
      platform::Io().Close(fd);
      if (guard) guard->Unlock();
    } else {
      m_dead.push_back({fd, path, std::move(header), std::move(guard)});
    }
  }

  // Writes a dead writer's pre-images back, last first, then retires its journal.
  bool RollBack(const Dead& d) {
    std::vector<RecordPlace> places;
    const bool bounded = ReadRecords(d.fd, d.header.nonce, d.header.records, m_limit, &places);
    // Not the engine's journal: nothing of it is written; its transaction counts as closed.
    if (!bounded && !SetAside(d.path, u"journal")) (void)Retire(d.fd, d.path);
    if (!bounded) places.clear();
    std::vector<BYTE> bytes;
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
      // Stopped halfway, the journal stays and its whole rollback is repeated next time.
      if (m_stop && m_stop->Requested()) {
        m_result.stopped = true;
        return false;
      }
      bytes.resize(it->count);
      if (!ReadAll(d.fd, bytes.data(), it->count, it->from)) return false;
      Announce();
      if (!WriteAll(m_databaseFd, bytes.data(), it->count, it->at)) return false;
    }
    // The rollback reaches the disk before the journal that could repeat it is gone.
    if (m_result.changed && !log_io::SyncData(m_databaseFd)) return false;
    if (bounded && !Retire(d.fd, d.path)) return false;
    if (d.header.kind == CWriteJournal::KIND_SCOPE) ++m_result.scope;
    else ++m_result.fileWide;
    return true;
  }

  // `beforeWrite` runs once, before the first byte of the database file is written.
  void Announce() {
    if (!m_result.changed && m_beforeWrite) m_beforeWrite();
    m_result.changed = true;
  }

  const int m_databaseFd;
  const CWriteJournal::Target& m_target;
  const uint64_t m_minGeneration;
  const std::function<void()>& m_beforeWrite;
  CRecoveryStop* const m_stop;
  const CWriteJournal::Recoverer& m_recoverer;
  CWriteJournal::Recovered& m_result;
  const uint64_t m_limit;
  std::vector<Dead> m_dead;
};

}  // namespace

CWriteJournal::Recovered CWriteJournal::RecoverDeadJournals(int databaseFd, const Target& target,
                                                            uint64_t minGeneration,
                                                            const std::function<void()>& beforeWrite,
                                                            CRecoveryStop* stop, const Recoverer& recoverer) {
  Recovered result;
  if (target.path.empty()) return result;
  std::vector<std::string> journals;
  if (!recoverer.all) {
    try {
      journals = FamilyPaths(target, recoverer.guards, recoverer.families);
    } catch (const std::bad_alloc&) {
      result.failed = true;
      return result;
    }
  } else if (!JournalPaths(target.path, &journals)) {
    // A folder that cannot be listed may hide a dead writer's journal: nothing goes on.
    result.failed = true;
    return result;
  }
  // Only a pass over every journal knows how many are open.
  result.complete = recoverer.all;
  CDeadJournalPass pass(databaseFd, target, minGeneration, beforeWrite, stop, recoverer, &result);
  pass.Sort(journals);
  pass.RollBackDead();
  return result;
}
