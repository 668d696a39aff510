// CBlockFile: the file under a block storage, and what the processes sharing it tell
// each other about it.
//
// Change word. On a database file (a CFileStream) the storage opens the file's change
// word: a 64-bit counter in a named object of the kernel-object directory, named from the
// file's device and inode. Every write to the file is preceded by a bump of the word, and
// followed by another once written, so that whoever read while it was being written sees
// the word move again. What a storage cached holds while the word holds the value it last
// saw; on any other value the owner's stale handler drops everything clean. Slots 1..4 of
// the word's object count open transactions (block_write_back.h).
//
// Mapping. The database file is also mapped (read only, shared: the kernel's cache of
// it), so that a read of a block that is not cached, which is clean, takes its bytes from
// the mapping without a system call; they are what a read of the file would get. A fault
// on the mapping reads only its page (an open and the trees' look-ups read here and
// there); reads that walk the file in order have what lies ahead of them fetched
// (read_ahead.h).
//
// Growth. Appends for lock scopes need the file to hold their blocks before they are
// written; it grows by a run of whole blocks at a time (zeros), which appends of any
// writer take in turn, and the room left past the counted blocks is cut off again when
// the storage closes. The file's length is measured under the file-wide lock and trusted
// while the word has not moved.
//
// File-wide lock: an open-file-description lock on a sentinel byte of the file, since
// writers of different accounts hold different mutexes. This class counts its nesting
// on this storage and takes and releases the kernel lock at the outermost level.
//
// Lock rule: every method runs under the owning storage's lock (asserted), except
// ChangeToken, Lasting and Word, which the storage's lock-free getters use: the word and
// stream are only replaced by Open and Close, before any other thread sees the storage.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/basic_stream.h"
#include "platform/map/mapped_file.h"
#include "platform/kobj/change_word.h"
#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/read_ahead.h"
#include "storage/engine/log/write_journal.h"

// The change word of the database file open on fd, named from the file's device and
// inode (a file put in its place is another file with another word); null on failure.
std::unique_ptr<platform::ChangeWord> OpenChangeWord(int fd);
// The same for the file of `device` and `inode`.
std::unique_ptr<platform::ChangeWord> OpenChangeWord(uint64_t device, uint64_t inode);

// Slots of the change word's object that count open transactions (write_journal.h):
// opened when a journal goes hot, closed when it commits or is rolled back.
inline constexpr size_t kSlotScopeOpened = 1;
inline constexpr size_t kSlotScopeClosed = 2;
inline constexpr size_t kSlotFileWideOpened = 3;
inline constexpr size_t kSlotFileWideClosed = 4;
// The redo log (redo_writer.h): its generation and end, packed; 0 while unknown.
inline constexpr size_t kSlotLog = 5;
// One past the log offset of the batch being committed and written in place; 0: none.
inline constexpr size_t kSlotApplying = 6;
// How many times the file was moved or removed (CBlockStorage::MoveFiles), under the
// file-wide lock: a storage that opened it before writes nothing more into it, since the
// name it knows (and its journals') no longer leads to it.
inline constexpr size_t kSlotMoves = 7;

class CBlockFile {
 public:
  explicit CBlockFile(platform::CriticalSection& lock) : m_lock(lock) {}
  CBlockFile(const CBlockFile&) = delete;
  CBlockFile& operator=(const CBlockFile&) = delete;

  // Called when the word shows that another process wrote: drop what is cached.
  void SetStaleHandler(std::function<void()> stale) { m_stale = std::move(stale); }
  // Drops what is cached, as after another process's write (a recovery rewrote blocks).
  void Stale() {
    // What the mapping asked the kernel to fetch is forgotten too: asked again when read.
    m_map.ForgetFetched();
    m_stale();
  }
  // Called before every write in place (redo_writer.h); a write it refuses is not made.
  using WriteHook = std::function<bool(UINT64 at, const void* bytes, DWORD count)>;
  void SetWriteHook(WriteHook hook) { m_beforeWrite = std::move(hook); }

  // Takes `stream`; on a database file also its word, descriptor, journal target and mapping.
  // False (the last error kept) when a database file's word does not open: without it
  // the file would be written past the log and other processes' caches.
  bool Open(IBasicStream* stream);
  // Forgets the stream, the word and the mapping.
  void Close();
  IBasicStream* Stream() const { return m_stream.Get(); }
  // Whether this is a database file with a change word: what is cached lasts across operations.
  bool Lasting() const { return m_word != nullptr; }
  platform::ChangeWord* Word() const { return m_word.get(); }
  int Descriptor() const { return m_fd; }
  // The file-wide lock's key (FileWideLockKey), taken when the file was opened: the
  // descriptor's file, whatever was renamed or put at its name since.
  const std::string& WideLockKey() const { return m_lockKey; }
  bool IsMapped() const { return m_map.IsMapped(); }
  const CWriteJournal::Target& JournalTarget() const { return m_target; }
  // Reads the database's id (block_storage_format.h) from the block-storage header at
  // `headerOffset` into the journal target; it stays 0 when the file has none.
  void ReadDatabaseId(UINT64 headerOffset);

  // Whether reads from the mapping fault in only the pages they touch whatever their order
  // (an open, reading heads here and there), or also have what lies ahead of a run of
  // reads in order fetched, as they do unless asked (read_ahead.h).
  void ReadScattered(bool scattered) {
    m_lock.AssertHeld();
    m_ahead.Follow(!scattered);
  }

  // `count` bytes of the file at `at`, from its mapping when it has one; false when short.
  bool Read(UINT64 at, void* buffer, DWORD count);
  // `count` bytes at `at` from the stream itself; the bytes read (0 when it cannot seek).
  DWORD ReadStream(UINT64 at, void* buffer, DWORD count);

  // Announces a write to the other processes (before it and after it); the file is
  // unsynced from the first.
  void BeginWrite() {
    m_unsynced = true;
    Bump();
  }
  void EndWrite() { Bump(); }
  // Bumps the word; drops what is stale when another process wrote since it was last seen.
  void Bump();
  // Writes at `at` without announcing it (between BeginWrite and EndWrite); the bytes
  // written (0 when it cannot seek).
  DWORD WriteRaw(UINT64 at, const void* bytes, DWORD count);
  // Writes at `at`, announced; the bytes written.
  DWORD WriteAt(UINT64 at, const void* bytes, DWORD count) {
    BeginWrite();
    const DWORD written = WriteRaw(at, bytes, count);
    EndWrite();
    return written;
  }
  bool WriteThrough(UINT64 at, const void* bytes, DWORD count) { return WriteAt(at, bytes, count) == count; }
  // A buffer of at least `bytes` for a run of blocks (it only grows: what it held is not
  // cleared); null when it cannot grow.
  BYTE* RunBuffer(size_t bytes);

  // Drops what is stale; true when the word had moved.
  bool CheckWord() {
    m_lock.AssertHeld();
    const uint64_t now = m_word->Load();
    if (now == m_seen) return false;
    Moved(now);
    return true;
  }
  // Whether some writer's transaction may be open by the counters in the word's slots.
  bool TransactionsOpen() const;
  bool FileWideCountedOpen() const;

  // Something cached may have changed: ChangeToken moves on.
  void Changed() { m_token.fetch_add(1, std::memory_order_acq_rel); }
  // Without the lock: a number that changes whenever any cached byte may have changed for
  // this process; 0 when the word moved since this storage last looked, or there is none.
  UINT64 ChangeToken() const {
    if (!m_word) return 0;
    // The count first: a change after it shows as another count next time.
    const uint64_t token = m_token.load(std::memory_order_acquire);
    if (m_word->Load() != m_seenShared.load(std::memory_order_acquire)) return 0;
    return token;
  }
  // The count of changes, for remembering what a cached read saw.
  uint64_t Changes() const { return m_token.load(std::memory_order_relaxed); }

  // Flushes the stream to the disk; false on failure.
  bool Flush();
  bool Unsynced() const { return m_unsynced; }

  // The file-wide lock's nesting: EnterWide takes the kernel lock at the outermost level
  // (false when it cannot, or the file was moved or removed since this storage opened it:
  // nothing is held), LeaveWide releases it there (true then).
  bool EnterWide();
  bool LeaveWide();
  DWORD WideDepth() const { return m_wideDepth; }
  // Under the file-wide lock: whether the file still stands at the name it was opened by
  // (a move or removal may have come between the open and the lock).
  bool AtItsName() const;
  // Whether the file was moved or removed since this storage opened it: no look at the
  // folder while kSlotMoves holds, and a change it finds false is taken as seen.
  // Detached: what the last such look found.
  bool MovedAway();
  bool Detached() const { return m_detached; }
  // Under the file-wide lock, after the file was moved or removed: every storage that has
  // it open, this one too, writes nothing more into it.
  void NoteMoved() { m_word->Bump(kSlotMoves); }
  // Whether a write failed (or was refused) inside the file-wide section now open: it
  // cannot commit. Fail marks it so.
  bool SectionFailed() const { return m_sectionFailed; }
  void FailSection() {
    if (m_wideDepth > 0) m_sectionFailed = true;
  }

  // The file's length: measured, or as last known under the file-wide lock while the word
  // has not moved since.
  UINT64 Length();
  bool LengthKnown() const { return m_lengthKnown; }
  void ForgetLength() { m_lengthKnown = false; }
  // The file now reaches at least `end` (an append written).
  void Reached(UINT64 end) {
    if (m_lengthKnown && m_fileLength < end) m_fileLength = end;
  }
  // Grows the file, which ends at `end`, to at least `needed` and by `run` bytes for
  // appends to come, with the room reserved on the disk where the file system can.
  bool Grow(UINT64 end, UINT64 needed, UINT64 run);
  bool Grew() const { return m_grewFile; }
  // Gives back the room past `end` this storage grew the file by; the caller holds the
  // file-wide lock.
  void TrimTo(UINT64 end);

 private:
  // The word reads `now`, not the value last seen: what is cached is stale.
  void Moved(uint64_t now);

  platform::CriticalSection& m_lock;
  std::function<void()> m_stale;
  WriteHook m_beforeWrite;
  platform::ComPtr<IBasicStream> m_stream;
  std::unique_ptr<platform::ChangeWord> m_word;  // null: not a database file
  uint64_t m_seen = 0;                           // the word's value as this storage last saw it
  uint64_t m_moves = 0;                          // kSlotMoves when the file was opened
  bool m_movedTraced = false;
  bool m_detached = false;
  int m_fd = -1;                                 // the file's descriptor, for the file-wide lock
  std::string m_lockKey;                         // the file-wide lock's key, for m_fd's file
  platform::MappedFile m_map;                    // the database file, mapped: reads without a system call
  CReadAhead m_ahead;                            // what the mapping's reads fetch ahead
  CWriteJournal::Target m_target;
  DWORD m_wideDepth = 0;
  bool m_sectionFailed = false;
  bool m_unsynced = false;  // written to the file since its last flush to the disk
  UINT64 m_fileLength = 0;  // see Length
  bool m_lengthKnown = false;
  bool m_grewFile = false;  // grew the file past its counted blocks (Grow)
  std::vector<BYTE> m_run;  // a run of neighbouring blocks being written back, or a block appended
  // ChangeToken's view, read without the lock: m_seen and a count of changes.
  std::atomic<uint64_t> m_seenShared{0};
  std::atomic<uint64_t> m_token{1};
};
