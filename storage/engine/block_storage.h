// CBlockStorage: the database file divided into numbered fixed-size blocks.
//
// Database file (all numbers little-endian, u32 unless noted):
//
//   offset 0     database file header, 20 bytes (written by the file stack):
//                  +0 format version   +4 block-storage header offset (20)
//                  +8 stream directory root block   +12 data-store stream
//                  +16 root storage stream
//   offset 20    block-storage header, 24 bytes:
//                  +0  u64 blocks-area start (4096)
//                  +8  block length (4096; a multiple of 4)
//                  +12 free-chain entry count
//                  +16 current free-chain block (holds the newest entries)
//                  +20 block count
//   ...          zero bytes up to the blocks area
//   start        block i at start + i × block length; the file ends after the last block,
//                or after whole blocks past it that no header counts (see Growth)
//
// Block:
//   +0  block number (its own)   +4 0xFFFFFFFF   +8 link   +12 0
//   +16 data area: block length − 16 bytes (C); ReadBlock/WriteBlock offset 0 is here
//
// Free chain: entry k (0 = oldest) is a freed block number stored at data offset
// 4 × (k mod E), E = C / 4, of the chain block that holds entries E×j .. E×j+E−1. The
// entry at data offset 0 of a chain block is the chain block's own number, so the chain
// block is handed out after everything it records. A chain block's link names the chain
// block holding the entries before its own.
//
// Caching. Several processes share the file. On a database file (a CFileStream) the block
// storage opens the file's change word: a 64-bit counter in a named object of the
// kernel-object directory, named from the file's device and inode. Every write to the
// file is preceded by a bump of the word, and followed by another once written, so that
// whoever read while it was being written sees the word move again. The header and up to
// kLastingBlocks whole blocks stay cached across operations while the word holds the
// value this storage last saw; on any other value everything clean is dropped and read
// from the file again. The file is also mapped (read only, shared: the kernel's cache of
// it), so that a read of a block that is not cached, which is clean, takes its bytes from
// the mapping without a system call; they are what a read of the file would get.
//
// Growth. A block appended for a lock scope is a dirty block of the scope's transaction
// from the start: header and zeros in the cache, written once with the scope's other
// blocks. The file only has to hold it when the header counts it; it grows by
// kGrowthBlocks whole blocks at a time (zeros), which appends of any writer take in turn,
// and the room left past the counted blocks is cut off again when the storage closes.
// The file's length is measured under the file-wide lock and trusted while the word has
// not moved.
//
// Write-back. On a database file, WriteBlock changes the cached block only and holds it
// dirty, as a change of the calling thread's transaction, until the end of the thread's
// lock scope (operation_scope.h); then the transaction's dirty blocks are written in runs
// of neighbouring blocks, in block order. Reads of this storage see dirty blocks; other
// processes see them once the lock is released, which the account and manager mutexes
// require of them anyway. Allocation and freeing run under the file-wide lock (an
// open-file-description lock on a sentinel byte, since writers of different accounts
// hold different mutexes), re-check the word under it, and write through: header, free
// chain, appended blocks and block headers, and the shared streams above (the stream
// directory, the data store).
//
// Crash atomicity (write_journal.h draws the journal). Every write to a database file is
// covered by a rollback journal of this process or made unreachable until one header
// write, so that a kill at any instruction leaves the file with all of a transaction or
// none of it:
//   - A thread's lock scope is one transaction with a journal of its own (writers of
//     different accounts write at once). A block's pre-image is kept when the scope first
//     dirties it, except for blocks the scope allocated itself (nothing outside the scope
//     points at them). At the end of the scope: pre-images to the journal (synced when a
//     flush made the scope durable), blocks in place (synced), journal invalidated. A
//     scope whose dirty blocks overflow the cache, or that calls out of the engine,
//     writes in place early; the transaction stays open until the scope ends.
//   - Allocation and freeing commit through the block-storage header: what they write
//     before it (an appended block or the room the file grew by, free-chain entries past
//     the count, the header of a block taken from the chain) is unreachable until the one
//     24-byte header write makes it count. Blocks past the header's count are a dead
//     appender's or room, and are taken again. A scope's appended block is counted before
//     its bytes reach the file: a writer that dies first leaves it allocated, unreachable
//     and unwritten.
//   - The rest of a file-wide section (outermost LockFileWide .. UnlockFileWide: the stream
//     directory, the data store) is a transaction of its own, with the process's
//     file-wide journal: each write's pre-image reaches the journal before the write, and
//     the section commits at its unlock. Other writers may build on it at once.
//   - Blocks freed inside a scope are freed once the scope has committed, and blocks freed
//     inside a file-wide section once it has: what is rolled back never points at a freed
//     block. A dead writer's allocations stay allocated.
//   - Recovery rolls back the journals of dead writers (their flock is free) under the
//     file-wide lock: when the file is opened, when the file-wide lock is taken after a
//     section that never ended (counters in the change word's slots), when an account or
//     manager mutex is found abandoned (RecoverDeadWriters), and when the change word has
//     moved while a scope transaction of some writer is open.
// Power loss: a durable scope that did not write early is atomic across it; file-wide
// sections and non-durable scopes are atomic against kills only.
//
// On any other stream (a memory stream) there is no word: the header is read once and
// each block once within one engine operation, writes go through at once, and the cache
// belongs to the operation that filled it.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/events/event_dispatcher.h"
#include "common/streams/basic_stream.h"
#include "platform/fs/mapped_file.h"
#include "platform/kobj/change_word.h"
#include "platform/sync/critical_section.h"
#include "storage/engine/operation_scope.h"
#include "storage/engine/write_journal.h"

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
  // WriteBlock, then the block's stamp as GetBlockStamp would give it (0 when there is
  // none), under one hold of the lock.
  virtual DWORD WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) = 0;
  // The file-wide lock (re-entrant), around allocation, freeing, stream creation and
  // deletion. Writes inside it go through at once.
  virtual HRESULT LockFileWide() = 0;
  virtual void UnlockFileWide() = 0;
  // The lock of the whole stack of this process on the file (re-entrant): the layers
  // whose objects every thread shares (the file storages, the data store, the stream
  // directory) take it around each public call.
  virtual void EnterStack() = 0;
  virtual void LeaveStack() = 0;
  // The hold shared by the stream objects of this process whose head block is given.
  virtual std::shared_ptr<StreamLengthHold> ShareStreamLength(DWORD headBlock) = 0;
  // Rolls back what dead writers left open (after an abandoned mutex); S_OK when there
  // was nothing or it is done.
  virtual HRESULT RecoverDeadWriters() = 0;
  // AllocateBlock for `count` blocks at once (under one hold of the file-wide lock, the
  // appended ones committed by one header write); on failure none is handed out.
  virtual HRESULT AllocateBlocks(DWORD link, DWORD count, DWORD* blocks) = 0;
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
  bool Failed() const { return m_failed; }

 private:
  platform::ComPtr<IBlockCache> m_cache;
  bool m_failed = false;
};

// The change word of the database file open on fd, named from the file's device and
// inode (a file put in its place is another file with another word); null on failure.
std::unique_ptr<platform::ChangeWord> OpenChangeWord(int fd);

// Lays a new block-storage header at the end of `stream` and pads it to the blocks area.
// *headerOffset receives where the header begins; *storage, when asked for, an open
// block storage on it (one reference).
HRESULT CreateBlockStorage(IBasicStream* stream, DWORD* headerOffset, IBlockStorage** storage);

class CBlockStorage final : public IBlockStorage, public IBlockCache, public IDeferredWrites {
 public:
  static constexpr DWORD kHeaderSize = 24;
  static constexpr DWORD kBlockHeaderSize = 16;
  static constexpr DWORD kAreaAlignment = 4096;
  static constexpr DWORD kStandardBlockLength = 4096;
  // Bounds on the block length read from a file.
  static constexpr DWORD kMinBlockLength = 32;
  static constexpr DWORD kMaxBlockLength = 1u << 20;
  // Blocks cached across operations on a database file (2 MB with standard blocks).
  static constexpr size_t kLastingBlocks = 512;
  // Enough for the deepest descent of two trees plus the blocks they lead to.
  static constexpr size_t kOperationBlocks = 16;
  // Blocks a database file grows by at a time for its appends (the room past the count
  // is taken again by later appends, and given back when the storage closes).
  static constexpr DWORD kGrowthBlocks = 32;

  CBlockStorage() = default;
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
  DWORD GetBlockDataSize() override;
  DWORD ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) override;
  DWORD WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) override;
  DWORD GetBlockCount() override;
  HRESULT Reload() override;
  // Writes back what the thread holds (here and in the layers above), then flushes the
  // stream to the disk.
  HRESULT Flush() override;

  UINT64 GetBlockStamp(DWORD block) override;
  UINT64 GetLayoutGeneration() override;
  UINT64 GetChangeToken() override;
  DWORD WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) override;
  HRESULT LockFileWide() override;
  void UnlockFileWide() override;
  void EnterStack() override { m_cs.Enter(); }
  void LeaveStack() override { m_cs.Leave(); }
  std::shared_ptr<StreamLengthHold> ShareStreamLength(DWORD headBlock) override;
  HRESULT RecoverDeadWriters() override;
  HRESULT AllocateBlocks(DWORD link, DWORD count, DWORD* blocks) override;

  // Commits (or, while the scope goes on, spills) the calling thread's transaction.
  HRESULT WriteBack() override;
  bool CommitsLast() const override { return true; }

  // Opens the block storage whose header lies at `headerOffset` of `stream`.
  HRESULT InitData(IBasicStream* stream, DWORD headerOffset);

 private:
  struct Header {
    UINT64 areaStart = 0;
    DWORD blockLength = 0;
    DWORD freeCount = 0;
    DWORD freeBlock = 0;
    DWORD blockCount = 0;
  };

  // The writes of one thread's lock scope (see Crash atomicity).
  struct Transaction {
    std::thread::id thread;
    std::unique_ptr<CWriteJournal> journal;  // from the pool once a pre-image is kept
    std::unordered_set<DWORD> journaled;     // blocks whose pre-image the journal holds
    std::unordered_set<DWORD> fresh;         // blocks the scope allocated: no pre-image
    std::vector<DWORD> frees;                // freed once the scope has committed
    size_t dirty = 0;
    bool counted = false;  // counted as open in the word's scope slots
  };

  // A whole block (header and data area) as this process knows it.
  struct CachedBlock {
    DWORD block = 0;
    bool valid = false;
    bool dirty = false;       // changed here, not yet written to the file
    Transaction* owner = nullptr;  // of a dirty block
    bool referenced = false;  // used since the clock hand last passed
    UINT64 stamp = 0;
    DWORD length = 0;      // of bytes
    BYTE* bytes = nullptr;  // the block length when it was read: in the arena, or `own`
    std::unique_ptr<BYTE[]> own;
  };

  ~CBlockStorage();

  // Begins a public operation: drops what another process's writes (or, without a
  // word, another operation) made stale, then reads the header unless it is cached.
  HRESULT RefreshHeader();
  bool Lasting() const { return m_word != nullptr; }
  bool Caching() const { return Lasting() || m_cacheOperation != 0; }
  // Drops what is stale; true when the word had moved.
  bool CheckWord();
  // Announces a write to the file to the other processes, before and after it.
  void Bump();
  // Something cached may have changed: GetChangeToken moves on.
  void Changed() {
    m_token.fetch_add(1, std::memory_order_acq_rel);
    m_windowBlock = kNoBlock;
  }
  // Forgets the header and every clean block; dirty blocks are this process's own.
  void DropCache();
  void Invalidate(size_t slot);
  // The cached copy of `block` (at file offset `at`), read from the file on first use;
  // null when it cannot be cached (the caller then goes to the file directly).
  CachedBlock* CachedSlot(DWORD block, UINT64 at);
  // A valid clean slot for `block` whose bytes the caller fills; null when there is none.
  CachedBlock* PlaceSlot(DWORD block);
  // Room for the bytes of slot `index`: its part of the arena, made at the first use.
  BYTE* SlotBytes(size_t index);
  CachedBlock* FindSlot(DWORD block);
  // Whether a read of `count` bytes of `block`, which is not cached, goes to the file for
  // those bytes alone rather than caching the whole block: a random read that touches a
  // block once does not pay for copying all of it, nor evict a block that is used.
  bool ReadPartly(DWORD block, DWORD count);
  // A slot to fill, evicting a clean block (or writing back when every block is dirty).
  CachedBlock* TakeSlot();
  // Keeps the cached copy of `block`, if any, equal to the bytes just written.
  void UpdateCache(DWORD block, DWORD offset, const void* bytes, DWORD count);
  void ForgetBlock(DWORD block);
  // Commits every transaction (before the storage closes or opens another file).
  HRESULT WriteBackLocked();
  // Writes the transaction's dirty blocks in place; with `commit`, ends the transaction
  // (synced when durable) and frees what it freed.
  HRESULT WriteBackTransaction(Transaction* transaction, bool commit, bool durable);
  HRESULT WriteRuns(std::vector<size_t>& dirty);
  // `count` bytes of the file at `at`, from its mapping when it has one; false when short.
  bool ReadFile(UINT64 at, void* buffer, DWORD count);
  // m_run holds at least `bytes` (it only grows: what it held is not cleared).
  bool RunBuffer(size_t bytes);
  Transaction* FindTransaction();
  Transaction* TakeTransaction();
  // The transaction's journal, from the pool or new; null on failure.
  CWriteJournal* JournalOf(Transaction* transaction);
  // Keeps the pre-image of `block` (whole, `bytes`) unless the transaction has it or
  // allocated the block.
  bool KeepPreImage(Transaction* transaction, DWORD block, const BYTE* bytes);
  // Writes what the transaction's journal holds in memory (synced when asked, or only
  // synced when nothing waits); the first time, counts the transaction as open.
  bool HardenJournal(Transaction* transaction, bool sync);
  void CountOpen(Transaction* transaction);
  // Before a write in place outside the cache: the current thread's transaction keeps
  // the block's pre-image from the file and writes its journal.
  bool ProtectInScope(DWORD block, UINT64 at);
  // Before a write in place inside a file-wide section: the pre-image of the bytes goes
  // to the file-wide journal.
  bool ProtectFileWide(UINT64 at, DWORD count);
  HRESULT CommitFileWide();
  // Rolls back dead writers' journals; the caller holds the file-wide lock.
  void RecoverLocked();
  // Whether some writer's transaction may be open by the counters in the word's slots.
  bool TransactionsOpen() const;
  HRESULT FreeNow(const DWORD* blocks, DWORD count);
  // Writes a dirty block back on its own (before it is freed).
  HRESULT WriteBackBlock(DWORD block);
  // Writes through to the file at `at`, announced by the word (inside a file-wide
  // section, after its pre-image is in the journal).
  bool WriteThrough(UINT64 at, const void* bytes, DWORD count);
  HRESULT ReadHeader();
  void Publish();
  void EncodeHeader(BYTE* bytes) const;
  HRESULT WriteHeader();
  // The free-chain operations refuse a header whose counts cannot describe a file.
  HRESULT CheckChainHeader() const;
  DWORD DataSize() const { return m_header.blockLength - kBlockHeaderSize; }
  // File offset of a block's first byte; false when it does not fit a stream offset.
  bool BlockOffset(DWORD block, UINT64* offset) const;
  // Block I/O on the in-memory header, without a refresh.
  DWORD ReadData(DWORD block, DWORD offset, void* buffer, DWORD count);
  // `chain`: a free-chain entry, which no header counts yet (needs no pre-image).
  DWORD WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count, bool chain = false);
  HRESULT WriteBlockHeader(DWORD block, DWORD link);
  HRESULT ReadBlockHeader(DWORD block, DWORD* number, DWORD* link);
  HRESULT TakeFromChain(DWORD* block);
  // Appends `count` blocks whose headers record `link`, committed by one header write;
  // `forScope`: for the calling thread's lock scope, whose transaction holds them.
  HRESULT AppendBlocks(DWORD link, bool forScope, DWORD count, DWORD* blocks);
  // The file's length: measured, or as this storage last knew it under the file-wide lock
  // while the word has not moved since.
  UINT64 FileLength();
  // Grows the file, which ends at `end`, to at least `needed` and by a run of whole
  // blocks for appends to come.
  bool GrowFile(UINT64 end, UINT64 needed);
  // Gives back the room past the counted blocks that this storage grew the file by.
  void TrimFile();
  // The block, header and zeros, as a dirty block of the calling thread's transaction,
  // which allocated it; null when it cannot be held so.
  CachedBlock* NewScopeBlock(DWORD block, DWORD link);
  HRESULT AddChainEntry(DWORD block);

  platform::RefCount m_cRef;
  CEventDispatcher m_dispatcher;  // its own count is unused: the storage's counts for both
  Header m_header;
  platform::ComPtr<IBasicStream> m_stream;
  DWORD m_headerOffset = 0;
  platform::CriticalSection m_cs;
  std::unique_ptr<platform::ChangeWord> m_word;  // null: not a database file
  uint64_t m_seen = 0;                           // the word's value as this storage last saw it
  int m_fd = -1;                                 // the file's descriptor, for the file-wide lock
  platform::MappedFile m_map;                    // the database file, mapped: reads without a system call
  DWORD m_fileWideDepth = 0;
  uint64_t m_cacheOperation = 0;  // without a word: the operation the cache belongs to
  bool m_headerCached = false;    // m_header is what the file holds
  std::vector<CachedBlock> m_cache;
  std::unique_ptr<BYTE[]> m_arena;  // one block length for each slot of m_cache
  DWORD m_arenaBlockLength = 0;
  static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
  std::vector<uint32_t> m_where;  // block -> slot of a valid cached block, or kNoSlot
  std::vector<size_t> m_freeSlots;
  size_t m_hand = 0;  // the clock hand over m_cache
  size_t m_dirty = 0;
  bool m_unsynced = false;  // written to the file since its last flush to the disk
  UINT64 m_fileLength = 0;  // see FileLength
  bool m_lengthKnown = false;
  bool m_grewFile = false;  // grew the file past its counted blocks (GrowFile)
  UINT64 m_lastStamp = 0;
  UINT64 m_generation = 1;
  // GetChangeToken's view, read without the lock: m_seen and a count of changes.
  std::atomic<uint64_t> m_seenShared{0};
  std::atomic<uint64_t> m_token{1};
  static constexpr DWORD kNoBlock = 0xFFFFFFFF;
  static constexpr DWORD kNearBlocks = 8;
  DWORD m_lastMiss = kNoBlock;  // the block of the last read that missed the cache
  bool m_lastMissNear = false;  // whether it lay near the miss before it
  std::array<DWORD, 8> m_readPartly{kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock, kNoBlock};
  size_t m_nextPartly = 0;
  // The bytes of the last read that went to the file alone, and what follows them.
  DWORD m_windowBlock = kNoBlock;
  DWORD m_windowOffset = 0;
  DWORD m_windowLength = 0;
  std::array<BYTE, 1024> m_window{};
  std::unordered_map<DWORD, std::shared_ptr<StreamLengthHold>> m_lengthHolds;  // head block -> hold
  std::vector<BYTE> m_run;  // a run of neighbouring blocks being written back, or a block appended
  // Journals (database files only).
  CWriteJournal::Target m_target;
  std::vector<std::unique_ptr<Transaction>> m_transactions;
  std::vector<std::unique_ptr<CWriteJournal>> m_journalPool;  // idle scope journals
  std::unique_ptr<CWriteJournal> m_fileWideJournal;
  bool m_fileWideOpen = false;     // the section's journal has begun
  bool m_fileWideCounted = false;  // counted as open in the word's file-wide slots
  std::vector<DWORD> m_fileWideFrees;  // freed once the section has committed
  std::vector<std::pair<UINT64, DWORD>> m_fileWideProtected;  // regions the journal holds
  // The data size and block count of the header as last read or changed, for the two
  // getters that take no lock.
  std::atomic<DWORD> m_publishedDataSize{0};
  std::atomic<DWORD> m_publishedBlockCount{0};
};
