// CBlockStorage: the database file divided into numbered fixed-size blocks; the facade the
// rest of the engine calls (IBlockStorage, IBlockCache).
//
// It is made of pieces with one job each, all under its one lock:
//   - block_storage_format.h: the bytes of the header, the blocks and the free chain;
//   - block_file.h: the file, its mapping, its change word, its growth and the
//     file-wide lock;
//   - block_slot_cache.h: the whole blocks kept in memory, and the reads that miss;
//   - block_write_back.h: the transactions of lock scopes and file-wide sections, their
//     journals, and the write of what they hold back (write-back and crash atomicity);
//   - redo_writer.h: the redo log they commit in and its syncs; redo_recovery.cpp: its
//     checkpoints, its recovery and its mend;
//   - block_allocator.h: the free chain and the appends, committed by the header.
// The storage itself begins every public operation (RefreshHeader), routes block reads
// and writes through the cache and the write-back, and takes the file-wide lock.
//
// On a database file what is cached lasts across operations while the change word holds
// (block_file.h), and writes inside a lock scope are held back until it ends
// (block_write_back.h). On any other stream (a memory stream) there is no word: the header
// is read once and each block once within one engine operation, writes go through at
// once, and the cache belongs to the operation that filled it.
//
// Lock rule. m_cs, the stack lock (EnterStack/LeaveStack, re-entrant), guards the storage
// and every piece of it: each public method takes it, and the pieces assert it. Outside
// it run only GetBlockDataSize, GetBlockCount and GetChangeToken (atomics published under
// it), and Flush until it has run the thread's deferred writes. LockFileWide returns
// holding m_cs and UnlockFileWide releases it; the file's kernel lock is taken only under
// m_cs, so m_cs always comes first.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/events/event_dispatcher.h"
#include "common/streams/basic_stream.h"
#include "platform/sync/critical_section.h"
#include "storage/engine/blocks/block_allocator.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_slot_cache.h"
#include "storage/engine/blocks/block_storage_format.h"
#include "storage/engine/blocks/block_write_back.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/blocks/redo_writer.h"

inline constexpr IID IID_IBlockStorage = platform::MakeGuid("{B3E323FC-42AE-4A8D-B49A-CDE1B5289522}");

// The link written into blocks handed out to the stream and tree layers.
inline constexpr DWORD BLOCK_LINK_NONE = 0xFFFFFFFF;

// The block storage is also an event dispatcher ("BlockStorageEventDispatcher"); it raises
// no events of its own.
struct IBlockStorage : IEventDispatcher {
  // Hands out a block whose header records `link`.
  virtual HRESULT AllocateBlock(DWORD link, DWORD* block) = 0;
  // Puts blocks on the free chain; the last one is handed out first.
  virtual HRESULT FreeBlocks(const DWORD* blocks, DWORD count) = 0;
  virtual DWORD GetBlockDataSize() = 0;
  // Bytes moved, 0 on any failure.
  virtual DWORD ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) = 0;
  virtual DWORD WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) = 0;
  // As of the last operation that read the header.
  virtual DWORD GetBlockCount() = 0;
  virtual HRESULT Reload() = 0;
  virtual HRESULT Flush() = 0;
};

// The length of one blocks stream as every stream object of this process on it sees it
// while one of them holds a growth back (blocks_stream.h). Each change moves `generation`.
struct StreamLengthHold {
  std::atomic<bool> held{false};
  std::atomic<uint64_t> length{0};
  std::atomic<uint64_t> generation{0};
};

// What the engine layers above a block storage use to keep what they read across
// operations, and to change what all writers of the file share. Not one of
// IBlockStorage's slots.
inline constexpr IID IID_IBlockCache = platform::MakeGuid("{6E1F3A52-8C0B-4D7E-9A41-2F5B7C93D0E8}");

struct IBlockCache : IUnknown {
  // A number that changes whenever the block's bytes may have changed for this process:
  // a write through this storage, or a read again after another process wrote. 0: keep
  // nothing across operations.
  virtual UINT64 GetBlockStamp(DWORD block) = 0;
  // Changes whenever blocks were allocated or freed through this storage, or what it
  // cached was dropped.
  virtual UINT64 GetLayoutGeneration() = 0;
  // Without taking a lock: a number that changes whenever any cached byte may have
  // changed for this process (a write here, a drop after another process wrote, an
  // allocation). While it holds, every block stamp holds too. 0: ask GetBlockStamp.
  virtual UINT64 GetChangeToken() = 0;
  // False once the file was moved or removed since this storage opened it: it writes
  // nothing more there (E_DATABASE_MOVED).
  virtual bool StandsAtItsName() = 0;
  // WriteBlock, then the block's stamp as GetBlockStamp would give it (0 when there is
  // none), under one hold of the lock.
  virtual DWORD WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) = 0;
  // The file-wide lock (re-entrant), around allocation, freeing, stream creation and
  // deletion. Writes inside it go through at once. E_DATABASE_MOVED: the file was moved or
  // removed since this storage opened it. The outermost unlock commits the section and
  // answers whether it did: E_FAIL when it was undone (none of its writes stay), and the
  // operation that made it must not hand out what it built; an inner unlock answers S_OK.
  virtual HRESULT LockFileWide() = 0;
  virtual HRESULT UnlockFileWide() = 0;
  // The lock of the whole stack of this process on the file (re-entrant): the layers
  // whose objects every thread shares (the file storages, the data store, the stream
  // directory) take it around each public call.
  virtual void EnterStack() = 0;
  virtual void LeaveStack() = 0;
  // The hold shared by the stream objects of this process whose head block is given.
  virtual std::shared_ptr<StreamLengthHold> ShareStreamLength(DWORD headBlock) = 0;
  // Rolls back what dead writers left open under the named mutex `guard` (after its take
  // found it abandoned, or at its first take) and in scopes under none; S_OK when there
  // was nothing or it is done, E_FAIL when a rollback failed: the storage's scopes then
  // commit nothing until it is done.
  virtual HRESULT RecoverDeadWriters(std::u16string_view guard) = 0;
  // AllocateBlock for `count` blocks at once (under one hold of the file-wide lock, the
  // appended ones committed by one header write); on failure none is handed out.
  virtual HRESULT AllocateBlocks(DWORD link, DWORD count, DWORD* blocks) = 0;
  // Runs `action` once the calling thread's lock scope has committed, and never when it
  // is undone: S_OK. S_FALSE when no scope holds writes back (the caller acts at once).
  virtual HRESULT DeferUntilCommitted(std::function<void()> action) = 0;
};

// Holds the stack lock of a block storage, when there is one, for a scope.
class CStackLock {
 public:
  explicit CStackLock(IBlockCache* cache) : m_cache(cache) {
    if (m_cache) m_cache->EnterStack();
  }
  ~CStackLock() {
    if (m_cache) m_cache->LeaveStack();
  }
  CStackLock(const CStackLock&) = delete;
  CStackLock& operator=(const CStackLock&) = delete;

 private:
  IBlockCache* m_cache;
};

// Holds the file-wide lock of a block storage, when it has one, for a scope.
class CFileWideLock {
 public:
  explicit CFileWideLock(IUnknown* storage);
  ~CFileWideLock();
  CFileWideLock(const CFileWideLock&) = delete;
  CFileWideLock& operator=(const CFileWideLock&) = delete;
  bool Failed() const { return FAILED(m_hr); }
  // What LockFileWide answered (S_OK without a block cache).
  HRESULT Result() const { return m_hr; }
  // Ends the hold before the scope does: what UnlockFileWide answered (the failure of the
  // lock when it was not taken; S_OK once ended or without a block cache).
  HRESULT Unlock();

 private:
  platform::ComPtr<IBlockCache> m_cache;
  HRESULT m_hr = S_OK;
};

// Lays a new block-storage header at the end of `stream` and pads it to the blocks area.
// *headerOffset receives where the header begins; *storage, when asked for, an open
// block storage on it (one reference).
HRESULT CreateBlockStorage(IBasicStream* stream, DWORD* headerOffset, IBlockStorage** storage);

class CBlockStorage final : public IBlockStorage,
                            public IBlockCache,
                            public IDeferredWrites,
                            private IBlockData {
 public:
  static constexpr DWORD kHeaderSize = BlockStorageHeader::kSize;
  static constexpr DWORD kBlockHeaderSize = BlockStorageHeader::kBlockHeaderSize;
  static constexpr DWORD kAreaAlignment = BlockStorageHeader::kAreaAlignment;
  static constexpr DWORD kStandardBlockLength = BlockStorageHeader::kStandardBlockLength;
  static constexpr DWORD kMinBlockLength = BlockStorageHeader::kMinBlockLength;
  static constexpr DWORD kMaxBlockLength = BlockStorageHeader::kMaxBlockLength;
  static constexpr size_t kLastingBlocks = CBlockSlotCache::kLastingBlocks;
  static constexpr size_t kOperationBlocks = CBlockSlotCache::kOperationBlocks;
  static constexpr DWORD kGrowthBlocks = CBlockAllocator::kGrowthBlocks;
  // How long a scope whose batch does not fit in the redo log's bound, even without the
  // blocks it appended (written in place instead, CBlockWriteBack::Commit), waits for the
  // transaction held open that keeps the checkpoint from running (redo_writer.h,
  // WithinBounds), before it is refused with E_STORAGE_LOG_BUSY; a stop of root's service
  // ends the wait sooner. How often it looks again.
  static constexpr std::chrono::milliseconds kRoomWait{30000};
  static constexpr std::chrono::milliseconds kRoomPoll{20};
  // The wait of every block storage of the process (kRoomWait unless set): a seam for tests.
  static void SetRoomWait(std::chrono::milliseconds wait);
  static std::chrono::milliseconds RoomWait();


  CBlockStorage();
  CBlockStorage(const CBlockStorage&) = delete;
  CBlockStorage& operator=(const CBlockStorage&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override;
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override;
  HRESULT Dispatch(IEvent* event) override;
  BOOL IsEventRegistered(const WCHAR* name) override;

  HRESULT AllocateBlock(DWORD link, DWORD* block) override;
  HRESULT FreeBlocks(const DWORD* blocks, DWORD count) override;
  // These two read atomics published under m_cs, without it.
  DWORD GetBlockDataSize() override NO_THREAD_SAFETY_ANALYSIS;
  DWORD ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) override;
  DWORD WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) override;
  DWORD GetBlockCount() override NO_THREAD_SAFETY_ANALYSIS;
  HRESULT Reload() override;
  // Writes back what the thread holds (here and in the layers above), then flushes the
  // stream to the disk.
  HRESULT Flush() override;

  UINT64 GetBlockStamp(DWORD block) override;
  UINT64 GetLayoutGeneration() override;
  UINT64 GetChangeToken() override;
  bool StandsAtItsName() override;
  DWORD WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) override;
  HRESULT LockFileWide() override;
  HRESULT UnlockFileWide() override;
  // Under the file-wide lock, makes the database file hold what its redo log holds (a
  // checkpoint: the file synced, the log cut), then moves it with its log and journals
  // to `to`, or removes them when `to` is empty (database_files.h). E_FAIL when a live
  // writer's transaction is open or the file cannot move. Its owner closes the storage
  // after it; every other storage that has the file open, in any process, fails from then
  // on to take the file-wide lock, so its next scope fails (kSlotMoves, block_file.h).
  HRESULT MoveFiles(const std::string& to);
  // The database file's path and id (block_storage_format.h; 0 when it has none), as this
  // stack opened it; false when no name is known.
  bool DatabaseName(std::string* path, UINT64* id);
  void EnterStack() ACQUIRE(m_cs) override { m_cs.Enter(); }
  void LeaveStack() RELEASE(m_cs) override { m_cs.Leave(); }
  std::shared_ptr<StreamLengthHold> ShareStreamLength(DWORD headBlock) override;
  HRESULT RecoverDeadWriters(std::u16string_view guard) override;
  HRESULT AllocateBlocks(DWORD link, DWORD count, DWORD* blocks) override;
  HRESULT DeferUntilCommitted(std::function<void()> action) override;

  // Commits (or, while the scope goes on, spills) the calling thread's transaction.
  HRESULT WriteBack() override;
  bool CommitsLast() const override { return true; }

  // Opens the block storage whose header lies at `headerOffset` of `stream`.
  HRESULT InitData(IBasicStream* stream, DWORD headerOffset);
  // Reads of the database file fetch nothing ahead of them, in order or not, until called
  // again with false (CBlockFile::ReadScattered); asked before InitData, so for the open.
  void ReadScattered(bool scattered);

 private:
  ~CBlockStorage();

  // Begins a public operation: drops what another process's writes (or, without a
  // word, another operation) made stale, then reads the header unless it is cached.
  HRESULT RefreshHeader();
  bool Lasting() const { return m_file.Lasting(); }
  // Forgets the header and every clean block; dirty blocks are this process's own.
  void DropCache();
  // A write of the calling thread's scope failed: the layers above may have changed only
  // part of what they meant to, so the scope is undone when it ends, never committed.
  void Doom() REQUIRES(m_cs);
  // Commits the transaction (see CBlockWriteBack::Commit), or without `commit` writes it
  // early and keeps it open (CBlockWriteBack::Spill); frees what it freed once it has committed.
  HRESULT Settle(BlockTransaction* transaction, bool commit, bool durable) REQUIRES(m_cs);
  // Commits every transaction (before the storage closes or opens another file).
  HRESULT WriteBackLocked() REQUIRES(m_cs);
  // Rolls back dead writers' journals (CBlockWriteBack::RecoverDead); the caller holds the
  // file-wide lock.
  void RecoverLocked(const std::vector<std::u16string>& guards, bool all = false) REQUIRES(m_cs);
  // LockFileWide; `settle`: what dead writers left is recovered at the outermost take.
  // Holds m_cs past its return when it succeeds (S_OK), until UnlockFileWide.
  HRESULT EnterFileWide(bool settle) TRY_ACQUIRE(0, m_cs);
  // Whether a batch is marked applying and its writer may have died: no other
  // description holds the file-wide lock (a cheap look, before any scan of the folder).
  bool ApplierMayBeDead() REQUIRES(m_cs);
  // When no process knows the redo log's state: rolls back every dead writer's journal,
  // replays the log and resets it. The caller holds the file-wide lock.
  HRESULT RecoverFully() REQUIRES(m_cs);
  // A file made before ids gets one, after RecoverFully (its log replayed and reset): the
  // database's disk holds the id before the log names it. The caller holds the file-wide
  // lock.
  HRESULT GiveDatabaseId(DWORD headerOffset) REQUIRES(m_cs);
  // A checkpoint of the redo log (redo_recovery.cpp), when it has grown or `closing`.
  void Checkpoint(bool closing) REQUIRES(m_cs);
  HRESULT FreeNow(const DWORD* blocks, DWORD count);

  // Gives back the room past the counted blocks that this storage grew the file by.
  void TrimFile() REQUIRES(m_cs);
  DWORD DataSize() const REQUIRES(m_cs) { return m_header.DataSize(); }
  // Block I/O on the in-memory header, without a refresh.
  DWORD ReadData(DWORD block, DWORD offset, void* buffer, DWORD count) override;
  DWORD WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count, bool chain) override;

  platform::RefCount m_cRef;
  CEventDispatcher m_dispatcher;  // its own count is unused: the storage's counts for both
  platform::CriticalSection m_cs;
  BlockStorageHeader m_header GUARDED_BY(m_cs);
  CBlockFile m_file;
  CRedoWriter m_redo GUARDED_BY(m_cs);
  CBlockSlotCache m_cache GUARDED_BY(m_cs);
  CBlockWriteBack m_writeBack GUARDED_BY(m_cs);
  CBlockAllocator m_allocator GUARDED_BY(m_cs);
  bool m_headerCached GUARDED_BY(m_cs) = false;  // m_header is what the file holds
  uint64_t m_liveMark GUARDED_BY(m_cs) = 0;      // the last applying mark found with a live holder

  UINT64 m_generation GUARDED_BY(m_cs) = 1;
  // head block -> hold
  std::unordered_map<DWORD, std::shared_ptr<StreamLengthHold>> m_lengthHolds GUARDED_BY(m_cs);
};
