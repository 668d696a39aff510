// CWriteJournal: one writer's rollback journal, a file beside the database file.
//
// File "<database file>-journal-<16 hex digits>", little-endian. A lock scope's journal is
// named after the guard it names (below): the first 15 digits are a hash of the database's
// id and the guard's name (the guard's family), the last one of kFamilySlots slots; so
// whoever takes a guard finds its dead writers' journals by name, whatever else lies in the
// folder. A file-wide section's journal takes a name of the sections' own family (a hash of
// the database's id alone) the same way. Journals of earlier versions have 16 random digits.
//   header, 64 bytes at offset 0:
//     0   u64  magic "VXJRNL02"; zero while no transaction is open
//     8   u32  kind: 1 a lock scope, 2 a file-wide section
//     12  u32  n: length of the guard's name in UTF-16 units, at most kMaxGuardUnits
//     16  u64  nonce of the transaction
//     24  u64  device of the database file
//     32  u64  inode of the database file
//     40  u64  generation of the redo log when the transaction began (redo_log.h)
//     48  u64  id of the database (block_storage_format.h; 0 when it has none): device
//              and inode are given to a new file as soon as the old one is gone
//     56  u32  checksum of bytes 0..55, then of the writer block
//     60  u32  0
//   writer block at 64:
//     0   u64  the writer: a random mark of the thread whose transaction it is
//     8   the guard: the name of the named mutex that guarded the scope, n UTF-16 units,
//         then zeros to a multiple of 8 bytes (n 0: no mutex guarded it)
//   The previous format ("VXJRNL01") has zeros at 12, no writer block, and its
//   checksum covers bytes 0..55 alone; it is read as a journal without a guard.
//   records, one after another from the writer block's end (64 in the previous format):
//     0   u32  record magic 0x4C524A56
//     4   u32  byte count n
//     8   u64  database file offset
//     16  u32  checksum of the nonce, the offset, n and the bytes
//     20  u32  0
//     24  n bytes: what the database file held there before the transaction wrote it
//
// The journal undoes what a transaction wrote in place before it committed (a scope that
// spilled, a file-wide section); what it wrote after committing, the redo log replays
// (block_write_back.h). Protocol of one transaction:
//   1. Pre-images are gathered in memory, then written (header first) before the database
//      file is written early where they lie. Nothing here is synced: against a power cut
//      the redo log's bases stand in (block_write_back.h).
//   2. The transaction commits in the redo log, is written in place, and the header's
//      magic is zeroed.
// Outside input: a journal lies in a folder every member of the product group can write.
// A journal whose whole records break a bound (an offset and count past the database's
// length plus one allocation's room, CRedoLog::kMaxGrowth; more than 2^20 records) is set
// aside (set_aside.h) and nothing of it is written.
//
// A kill anywhere leaves either no valid header (nothing was written early), or a valid
// header whose whole records cover every byte written early. A record cut by
// the kill (a torn journal) fails its checksum and ends the journal: the bytes it would
// cover were never written. Records of an earlier transaction carry another nonce.
//
// Liveness. Recovery (RecoverDeadJournals) runs under the database's file-wide lock, which
// is also held while a journal is created and while a transaction's header is first
// written. Whether the writer of a valid header is dead is told by kernel state that ends
// with that writer, never by anything a member of the group may hold on the journal:
//   - a file-wide section writes under the file-wide lock: whoever holds that lock finds
//     every section's journal but its own dead;
//   - a scope that named its guard holds that mutex from its first write to its commit:
//     its writer is dead when the mutex is held by nobody, or by the recoverer's own thread
//     and the journal is not that thread's. A recoverer that does not hold it takes it
//     without waiting for the rollback; one held by another is a live writer's;
//   - a journal without a guard (a scope outside every named hold, the previous format) is
//     its writer's while the writer's flock on it lasts; the writer takes it when it
//     creates the journal, and the kernel drops it when the writer dies.
// A scope's journal takes its name under the file-wide lock at its first write and gives it
// back at its commit, so a guard's names hold its one live writer's journal, dead writers'
// and what members leave; a section's likewise, so the sections' names hold at most one
// live section's journal (the file-wide lock's holder's). A journal whose flock is free was let go by its writer: dead
// too. A dead writer's transaction is rolled back by writing the pre-images back in
// reverse order, whoever holds its file; then the journal is removed (emptied where it cannot be), so that it
// never rolls back what is committed after it. A journal that holds no transaction is
// removed only when its flock is free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"
#include "storage/engine/base/recovery_stop.h"

class CWriteJournal {
 public:
  enum Kind : DWORD { KIND_SCOPE = 1, KIND_FILE_WIDE = 2 };
  static constexpr DWORD kHeaderSize = 64;
  static constexpr DWORD kRecordHeaderSize = 24;
  static constexpr size_t kBufferLimit = 1u << 20;
  static constexpr DWORD kMaxGuardUnits = 256;
  // The names a guard's scope journals may take (see above).
  static constexpr DWORD kFamilySlots = 16;

  // Identifies the database file the journals belong to.
  struct Target {
    std::string path;  // of the database file, through `folder`; journals are named after it
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t id = 0;  // the database's id (block_storage_format.h); 0: it has none
    std::shared_ptr<const platform::UniqueFd> folder;  // the file's folder, held while `path` names it
  };

  // Creates a new journal beside the database at a random name, locked by this process,
  // as earlier versions did. Call under the file-wide lock. Null on failure.
  static std::unique_ptr<CWriteJournal> Create(const Target& target);
  // A journal for lock scopes or for file-wide sections: no file until its first Harden
  // (under the file-wide lock), which takes one of its family's names (FamilyPath, by the
  // kind and guard Begin gives); its commit gives the name back.
  static std::unique_ptr<CWriteJournal> ForScopes(const Target& target);
  static std::unique_ptr<CWriteJournal> ForSections(const Target& target) { return ForScopes(target); }
  // The family of the journals of scopes under `guard` (empty: none), and the sections'
  // family: 60 bits, the names' first 15 digits.
  static uint64_t FamilyOf(const Target& target, std::u16string_view guard);
  static uint64_t SectionFamily(const Target& target);
  // The name of slot `slot` of `family`'s journals, and of the scopes' under `guard`.
  static std::string FamilyPath(const Target& target, uint64_t family, DWORD slot);
  static std::string FamilyPath(const Target& target, std::u16string_view guard, DWORD slot) {
    return FamilyPath(target, FamilyOf(target, guard), slot);
  }
  ~CWriteJournal();  // closes the file; removes it unless a transaction is hot (left to recovery)
  CWriteJournal(const CWriteJournal&) = delete;
  CWriteJournal& operator=(const CWriteJournal&) = delete;

  // Starts a transaction in the redo log's `generation`, guarded by the named mutex
  // `guard` (empty: none; a file-wide section is guarded by the file-wide lock) that the
  // thread of mark `writer` holds (0: the calling thread).
  void Begin(Kind kind, uint64_t generation, std::u16string_view guard = {}, uint64_t writer = 0);
  // The calling thread's mark, as Begin takes it.
  static uint64_t ThisWriter();
  // Keeps the pre-image of `count` bytes at database offset `at`, in memory.
  bool Add(uint64_t at, const void* bytes, DWORD count);
  // Whether records wait to be written; Full: so many that they should go to the file.
  bool Pending() const { return !m_buffer.empty(); }
  bool Full() const { return m_buffer.size() >= kBufferLimit; }
  // The redo log's generation, until the header is written.
  void SetGeneration(uint64_t generation) {
    if (!m_hot) m_generation = generation;
  }
  // Writes what waits (the header first, the first time), synced when asked; after it
  // the transaction is hot. False when the journal could not be written.
  bool Harden(bool sync);
  // Whether a valid header is in the file.
  bool Hot() const { return m_hot; }
  // Ends the transaction: invalidates the header when it was written (a scope journal
  // then gives its name back).
  bool Commit();
  const std::string& Path() const { return m_path; }
  // The family whose names the transaction's file takes (FamilyOf, SectionFamily).
  uint64_t Family() const { return m_family; }

  // Rolls back the transaction of every journal of the database whose writer is dead,
  // writing through `databaseFd`, and removes those journals (also journals of another
  // database file that no longer stands at the path). Counts the rolled-back
  // transactions by kind. Call under the file-wide lock.
  struct Recovered {
    DWORD scope = 0;
    DWORD fileWide = 0;
    bool changed = false;  // the database file was written
    bool failed = false;   // a rollback could not be written: its journal stays
    bool stopped = false;  // `stop` said so: the journal under way and those after it stay
    // Valid headers of this database left after the pass (live writers', the caller's
    // own, and any whose rollback failed), by kind; `complete` when every journal was read.
    DWORD openScope = 0;
    DWORD openFileWide = 0;
    bool complete = false;
  };
  // What tells the recoverer's own journals and locks (see Liveness above).
  struct Recoverer {
    bool holdsFileWide = false;     // the caller holds the database's file-wide lock
    std::vector<std::string> own;   // paths of the caller's journals: never taken
    // Which journals are read: every one beside the database (the folder is listed), or
    // only those at the names of the scopes under `guards` (u"": scopes under none) and
    // of `families` (FamilyOf, SectionFamily).
    bool all = true;
    std::vector<std::u16string> guards;
    std::vector<uint64_t> families;
  };
  // Journals older than `minGeneration` are removed unread. `beforeWrite` runs once,
  // before the first byte of the database file is written. `stop` (may be null) is asked
  // before every journal is read and every record is written back.
  static Recovered RecoverDeadJournals(int databaseFd, const Target& target, uint64_t minGeneration,
                                       const std::function<void()>& beforeWrite, CRecoveryStop* stop,
                                       const Recoverer& recoverer);
  // The same for a recoverer that holds no lock and no journal.
  static Recovered RecoverDeadJournals(int databaseFd, const Target& target, uint64_t minGeneration,
                                       const std::function<void()>& beforeWrite, CRecoveryStop* stop = nullptr);

  // Whether a journal at the names of the scopes under `guards` holds a whole header, as
  // RecoverDeadJournals reads it, or cannot be read: where none does, no writer under them
  // left anything to roll back, and the file-wide lock need not be taken to find out.
  // Takes no lock; reads kFamilySlots names per guard, whatever else the folder holds.
  static bool AnyHot(const Target& target, const std::vector<std::u16string>& guards);

  // The names of the journals beside the database file at `databasePath` (file names in
  // its folder, without the folder); false when the folder cannot be listed.
  static bool Names(const std::string& databasePath, std::vector<std::string>* names);
  // The name a journal `name` of the database at `databasePath` takes beside a database at
  // `to`: the same tag after the new name.
  static std::string Renamed(const std::string& name, const std::string& databasePath, const std::string& to);

 private:
  CWriteJournal(int fd, std::string path, const Target& target);
  // Takes a name of the family's for the file (ForScopes): a new file, or a leftover of
  // this user's that holds no transaction and that nobody locks. False when every name is
  // taken or the folder cannot be written.
  bool Place();
  // One pass over the family's names for a free one or a leftover (Place's first try).
  bool TakeFreeName();
  // As root, when every name is taken: the guard's mutex (a section's: the file-wide lock)
  // is held and its dead writers were rolled back at its take, so a member's entry at one
  // of its names is no writer's journal; each is set aside (SetPlantAside), so that no
  // member refuses root's writes by filling the names. Root's own entries stay. True when
  // one was set aside. Scopes under no mutex have no holder to tell so: never.
  bool ClearGuardNames();
  // Gives a placed file's name back and closes it.
  void Release();
  // The header and writer block, as the file holds them while the transaction is open.
  bool PutHeader(std::vector<BYTE>* out) const;
  // Where the records begin.
  uint64_t RecordsAt() const;
  // Sets the checksums of the records that wait: most transactions end with their
  // pre-images never written, so the checksums are made only for those that go.
  void SealRecords();

  int m_fd;  // -1: a scope journal not placed yet
  std::string m_path;
  Target m_target;
  bool m_placed = false;  // ForScopes: the file is placed at its family's names
  uint64_t m_family = 0;  // of the transaction Begin started
  uint64_t m_device;
  uint64_t m_inode;
  uint64_t m_id;
  Kind m_kind = KIND_SCOPE;
  std::u16string m_guard;
  uint64_t m_writer = 0;
  uint64_t m_nonce = 0;
  uint64_t m_generation = 0;
  uint64_t m_end = kHeaderSize;  // where the next record goes in the file
  bool m_hot = false;
  std::vector<BYTE> m_buffer;  // records (and the header before the first write) to write
};
