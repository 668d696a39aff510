#include "storage/engine/blocks/block_storage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "common/interfaces/storage_results.h"
#include "common/trace/trace.h"
#include "platform/svc/service_manager.h"

namespace {

std::atomic<int64_t> g_roomWaitMs{CBlockStorage::kRoomWait.count()};

}  // namespace

void CBlockStorage::SetRoomWait(std::chrono::milliseconds wait) { g_roomWaitMs = wait.count(); }

std::chrono::milliseconds CBlockStorage::RoomWait() { return std::chrono::milliseconds(g_roomWaitMs.load()); }

HRESULT CreateBlockStorage(IBasicStream* stream, DWORD* headerOffset, IBlockStorage** storage) {
  if (!stream || !headerOffset) return E_INVALIDARG;
  if (storage) *storage = nullptr;
  if (HRESULT hr = LayBlockStorageHeader(stream, headerOffset); FAILED(hr)) return hr;

  if (!storage) return S_OK;
  auto made = platform::ComPtr<CBlockStorage>::Attach(new (std::nothrow) CBlockStorage());
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->InitData(stream, *headerOffset);
  if (FAILED(hr)) return hr;
  *storage = made.Detach();
  return S_OK;
}

CBlockStorage::CBlockStorage()
    : m_file(m_cs),
      m_redo(m_cs, m_file),
      m_cache(m_cs, m_file),
      m_writeBack(m_cs, m_file, m_cache, m_header, m_redo, this),
      m_allocator(m_cs, m_header, m_file, m_cache, m_writeBack, *this) {
  // The pieces call these under m_cs.
  m_file.SetStaleHandler([this] { DropCache(); });
  m_file.SetWriteHook([this](UINT64 at, const void* bytes, DWORD count) {
    m_cs.AssertHeld();
    return m_redo.BeforeWrite(at, bytes, count);
  });
  m_cache.SetSpillHandler([this] {
    m_cs.AssertHeld();
    return m_writeBack.SpillAll();
  });
  // A checkpoint needs the counts of open transactions right: every journal is read.
  m_redo.SetSettle([this] {
    m_cs.AssertHeld();
    RecoverLocked({}, true);
  });
  m_redo.SetOwnOpen([this] {
    m_cs.AssertHeld();
    return m_writeBack.CountedOpen();
  });
}

HRESULT CBlockStorage::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IEventDispatcher) {  // answered by the embedded dispatcher, which shares the storage's count
    return platform::AnswerQueryInterface<IEventDispatcher>(this, iid, out, {IID_IEventDispatcher});
  }
  if (iid == IID_IBlockCache) return platform::AnswerQueryInterface<IBlockCache>(this, iid, out, {IID_IBlockCache});
  return platform::AnswerQueryInterface<IBlockStorage>(this, iid, out, {IID_IBlockStorage});
}

HRESULT CBlockStorage::AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) {
  return m_dispatcher.AddEventHandler(name, callback, context);
}

HRESULT CBlockStorage::RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) {
  return m_dispatcher.RemoveEventHandler(name, callback);
}

HRESULT CBlockStorage::Dispatch(IEvent* event) { return m_dispatcher.Dispatch(event); }

BOOL CBlockStorage::IsEventRegistered(const WCHAR* name) { return m_dispatcher.IsEventRegistered(name); }

ULONG CBlockStorage::AddRef() { return m_cRef.Increment(); }

ULONG CBlockStorage::Release() {
  ULONG n = m_cRef.Decrement();
  if (n == 0) delete this;
  return n;
}

CBlockStorage::~CBlockStorage() {
  platform::AutoLock lock(m_cs);  // nobody else holds the storage any more; the pieces check it
  WriteBackLocked();
  TrimFile();
  Checkpoint(true);
}

HRESULT CBlockStorage::RefreshHeader() {
  m_cs.AssertHeld();
  if (Lasting()) {
    // Another writer wrote; if one may have died inside a transaction, roll it back first.
    const bool moved = m_file.CheckWord();
    if (m_file.WideDepth() == 0 && ((moved && m_file.TransactionsOpen()) || ApplierMayBeDead()))
      RecoverDeadWriters(CLockScope::Guard());
  } else if (const uint64_t operation = COperationScope::Current(); operation != m_cache.Operation()) {
    DropCache();
    m_cache.SetOperation(operation);
  }
  if (m_headerCached) return S_OK;
  HRESULT hr = m_allocator.ReadHeader();
  m_headerCached = SUCCEEDED(hr) && m_cache.Caching();
  return hr;
}

void CBlockStorage::DropCache() {
  m_cs.AssertHeld();
  m_headerCached = false;
  m_file.ForgetLength();
  ++m_generation;
  m_file.Changed();
  m_cache.DropClean();
}

void CBlockStorage::Doom() {
  m_file.FailSection();
  if (BlockTransaction* transaction = Lasting() ? m_writeBack.Find() : nullptr) transaction->doomed = true;
}

HRESULT CBlockStorage::WriteBack() {
  platform::AutoLock lock(m_cs);
  const bool commit = CWriteBack::Committing();
  const bool durable = commit && CWriteBack::Durable();
  BlockTransaction* transaction = m_writeBack.Find();
  HRESULT hr = transaction ? Settle(transaction, commit, durable) : S_OK;
  // A durable scope whose writes reached the log before its end (a file-wide section, an
  // earlier commit inside the scope) reaches the disk all the same.
  if (SUCCEEDED(hr) && durable && Lasting() && !m_redo.SyncLog()) hr = E_FAIL;
  return FAILED(hr) && m_file.Detached() ? E_DATABASE_MOVED : hr;
}

HRESULT CBlockStorage::WriteBackLocked() {
  HRESULT hr = S_OK;
  for (BlockTransaction* transaction : m_writeBack.Open()) {
    if (FAILED(Settle(transaction, true, false))) hr = E_FAIL;
  }
  return hr;
}

HRESULT CBlockStorage::Settle(BlockTransaction* transaction, bool commit, bool durable) {
  if (!commit) return m_writeBack.Spill(transaction);
  // A batch that does not fit in the redo log's bound, even once the blocks the scope
  // appended are written in place, waits, the file-wide lock let go, for the transaction
  // that keeps the checkpoint from running to end; past the wait (or inside an outer hold
  // of the lock, which cannot be let go) the scope is refused.
  const bool mayWait = m_file.WideDepth() == 0;
  const auto until = std::chrono::steady_clock::now() + RoomWait();
  std::vector<DWORD> frees;
  std::vector<std::function<void()>> after = std::move(transaction->afterCommit);
  bool undone = false;
  HRESULT hr = S_OK;
  for (;;) {
    // A scope commits under the file-wide lock: its batch and its writes in place are not
    // interleaved with anyone's.
    if (HRESULT locked = LockFileWide(); FAILED(locked)) {
      transaction->afterCommit = std::move(after);
      return locked;
    }
    const bool wait = mayWait && std::chrono::steady_clock::now() < until && !platform::ServiceStopPending();
    hr = m_writeBack.Commit(transaction, durable, &frees, &undone, wait);
    if (hr != E_STORAGE_LOG_BUSY || undone) break;
    UnlockFileWide();
    std::this_thread::sleep_for(kRoomPoll);
  }
  if (hr == E_STORAGE_LOG_BUSY)
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockStorage: a scope was not committed: its batch did not fit in the redo log's bound, and the "
                u"transaction held open that keeps the checkpoint from running did not end within %u ms\r\n",
                DWORD(RoomWait().count()));
  // Past its bound the log is checkpointed before anyone else may open a transaction: a
  // batch larger than the bound never stays there to stop the batches of others.
  if (SUCCEEDED(hr) && m_redo.PastBound()) (void)m_redo.Checkpoint(false);
  if (undone) DropCache();
  m_cache.Trim();  // the overflow the scope took, now clean
  // Freed only now: a scope rolled back never points at a freed block, nor does one whose
  // batch waits to be written again. A failure here leaves the blocks allocated and unused.
  if (m_file.Word()->Load(kSlotApplying) != 0) frees.clear();
  if (!frees.empty() && FAILED(FreeNow(frees.data(), static_cast<DWORD>(frees.size()))))
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: %u blocks were not freed\r\n", DWORD(frees.size()));
  UnlockFileWide();
  // Once the hold has ended, each in a section of its own, whose start writes again from
  // the log a batch this commit could not write in place. Under the hold, a section's
  // bases went into the log after that batch, whose mark then named no longer the log's
  // last batch and was taken away: the acknowledged scope's writes never reached the file.
  if (SUCCEEDED(hr)) {
    for (const std::function<void()>& action : after) action();
  }
  Checkpoint(false);
  return hr;
}

DWORD CBlockStorage::ReadData(DWORD block, DWORD offset, void* buffer, DWORD count) {
  m_cs.AssertHeld();
  UINT64 at = 0;
  if (!buffer || count == 0 || block >= m_header.blockCount) return 0;
  if (static_cast<UINT64>(offset) + count > DataSize() || !m_header.BlockOffset(block, &at)) return 0;
  const UINT64 dataAt = at + kBlockHeaderSize + offset;
  CachedBlock* cached = m_cache.Find(block);
  if (cached) {
    cached->referenced = true;
  } else if (m_file.IsMapped()) {
    // A block not cached is clean: the file holds it as it is.
    return m_file.Read(dataAt, buffer, count) ? count : 0;
  } else if (m_cache.FromWindow(block, offset, buffer, count)) {
    return count;
  } else if (!m_cache.ReadPartly(block, count, DataSize())) {
    cached = m_cache.Load(block, at, m_header.blockLength);
  } else if (count <= CBlockSlotCache::kWindowBytes) {
    // The bytes asked for and those after them, up to the window's size.
    return m_cache.FillWindow(block, offset, dataAt, DataSize() - offset, buffer, count) ? count : 0;
  }
  if (cached) {
    std::memcpy(buffer, cached->bytes + kBlockHeaderSize + offset, count);
    return count;
  }
  // Not cached (a block a random read touches once, or no slot): from the file, which
  // holds it as it is, since every dirty block is cached.
  return m_file.ReadStream(dataAt, buffer, count);
}

DWORD CBlockStorage::WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count, bool chain) {
  m_cs.AssertHeld();
  UINT64 at = 0;
  if (!buffer || count == 0 || block >= m_header.blockCount) return 0;
  if (static_cast<UINT64>(offset) + count > DataSize() || !m_header.BlockOffset(block, &at)) return 0;
  // Held back until the lock scope ends, except under the file-wide lock.
  if (Lasting() && m_file.WideDepth() == 0 && CWriteBack::Holding()) {
    if (CachedBlock* cached = m_cache.Load(block, at, m_header.blockLength)) {
      // The bytes the block holds already (a document saved unchanged): nothing to commit.
      if (std::memcmp(cached->bytes + kBlockHeaderSize + offset, buffer, count) == 0) return count;
      if (!cached->dirty && !m_writeBack.HoldDirty(cached)) return 0;
      m_cache.Write(cached, kBlockHeaderSize + offset, buffer, count);
      m_file.Changed();
      return count;
    }
  }
  // Outside a section, an early write of the scope: under the file-wide lock (no
  // checkpoint comes between its journal, its base and itself).
  const bool early = Lasting() && !chain && m_file.WideDepth() == 0;
  if (early && !m_writeBack.EnterWide()) return 0;
  if (Lasting() && !chain) {
    if (!early) {
      if (!m_writeBack.ProtectFileWide(at + kBlockHeaderSize + offset, count)) return 0;
      // Written with the section: from now on other writers may point at what it holds.
      if (BlockTransaction* transaction = m_writeBack.Find()) transaction->fresh.erase(block);
    } else if (!m_writeBack.ProtectInScope(block, at)) {
      m_file.LeaveWide();
      return 0;
    }
  }
  if (early) m_redo.SetSpilling(true);
  const DWORD written = m_file.WriteAt(at + kBlockHeaderSize + offset, buffer, count);
  if (early) {
    m_redo.SetSpilling(false);
    m_file.LeaveWide();
  }
  if (written == count) {
    m_cache.Update(block, kBlockHeaderSize + offset, buffer, count);
    m_file.Changed();
  } else if (CachedBlock* cached = m_cache.Find(block); cached && !cached->dirty) {
    m_cache.Forget(block);  // the file holds an unknown mix of old and new bytes
  }
  return written;
}

void CBlockStorage::TrimFile() {
  if (!m_file.Grew() || !Lasting()) return;
  if (FAILED(LockFileWide())) return;
  UINT64 end = 0;
  if (SUCCEEDED(RefreshHeader()) && m_header.BlockOffset(m_header.blockCount, &end)) m_file.TrimTo(end);
  UnlockFileWide();
}

HRESULT CBlockStorage::AllocateBlock(DWORD link, DWORD* block) {
  if (!block) return E_INVALIDARG;
  return AllocateBlocks(link, 1, block);
}

HRESULT CBlockStorage::AllocateBlocks(DWORD link, DWORD count, DWORD* blocks) {
  if (!blocks || count == 0) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  // A block a scope allocates for itself needs no pre-image in its transaction.
  const bool forScope = Lasting() && CWriteBack::Holding();
  COperationScope operation;
  std::vector<DWORD> taken;
  DWORD countBefore = 0;
  HRESULT hr = S_OK;
  {
    CFileWideLock fileWide(static_cast<IBlockStorage*>(this));
    if (fileWide.Failed()) return fileWide.Result();
    hr = [&]() -> HRESULT {
      m_cs.AssertHeld();  // the lock above, which the analysis does not carry into a lambda
      try {
        taken.reserve(count);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      HRESULT hr2 = RefreshHeader();
      if (FAILED(hr2)) return hr2;
      hr2 = m_header.CheckChain();
      if (FAILED(hr2)) return hr2;
      countBefore = m_header.blockCount;
      const DWORD freeBefore = m_header.freeCount;
      hr2 = m_allocator.Allocate(link, forScope, count, &taken);
      // Appends alone for the thread's scope, in a section of their own: the header's new
      // count and the file's growth are all that changed.
      if (SUCCEEDED(hr2) && forScope && freeBefore == 0 && m_file.WideDepth() == 1) m_redo.HoldBackSection();
      return hr2;
    }();
    if (SUCCEEDED(hr)) {
      hr = fileWide.Unlock();
      if (FAILED(hr)) taken.clear();  // the section was undone: the blocks are free again
    }
  }
  ++m_generation;
  // A failure may leave the in-memory header ahead of the file.
  if (FAILED(hr)) {
    DropCache();
    Doom();
  }
  if (!taken.empty() && forScope) {
    if (BlockTransaction* transaction = m_writeBack.Take()) {
      try {
        transaction->fresh.insert(taken.begin(), taken.end());
        for (DWORD block : taken)
          if (block >= countBefore) transaction->appended.insert(block);
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (FAILED(hr)) {
    // What the chain gave before the failure goes back to it.
    if (!taken.empty()) FreeBlocks(taken.data(), static_cast<DWORD>(taken.size()));
    return hr;
  }
  std::copy(taken.begin(), taken.end(), blocks);
  return S_OK;
}

HRESULT CBlockStorage::DeferUntilCommitted(std::function<void()> action) {
  platform::AutoLock lock(m_cs);
  if (!Lasting() || !CWriteBack::InLockScope() || !CWriteBack::Holding()) return S_FALSE;
  BlockTransaction* transaction = m_writeBack.Take();
  if (!transaction) return E_OUTOFMEMORY;
  try {
    transaction->afterCommit.push_back(std::move(action));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CBlockStorage::FreeBlocks(const DWORD* blocks, DWORD count) {
  if (count > 0 && !blocks) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (count > 0 && Lasting() && CWriteBack::Holding()) {
    // Inside a scope: freed once the scope has committed (Settle).
    COperationScope operation;
    if (FAILED(RefreshHeader())) return E_FAIL;
    BlockTransaction* transaction = m_writeBack.Take();
    if (!transaction) return E_OUTOFMEMORY;
    try {
      std::vector<DWORD> copy(blocks, blocks + count);
      std::sort(copy.begin(), copy.end());
      if (copy.back() >= m_header.blockCount || std::adjacent_find(copy.begin(), copy.end()) != copy.end())
        return E_INVALIDARG;
      for (DWORD b : copy)
        if (std::find(transaction->frees.begin(), transaction->frees.end(), b) != transaction->frees.end())
          return E_INVALIDARG;
      transaction->frees.insert(transaction->frees.end(), blocks, blocks + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  if (count > 0 && Lasting() && m_file.WideDepth() > 0) {
    // Inside a file-wide section: freed once the section has committed (UnlockFileWide).
    try {
      m_writeBack.FileWideFrees().insert(m_writeBack.FileWideFrees().end(), blocks, blocks + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return FreeNow(blocks, count);
}

HRESULT CBlockStorage::FreeNow(const DWORD* blocks, DWORD count) {
  COperationScope operation;
  // The storage's own lock calls, not CFileWideLock: this runs from the destructor too,
  // where no reference may be taken.
  if (HRESULT locked = LockFileWide(); FAILED(locked)) return locked;
  m_cs.AssertHeld();  // LockFileWide holds it until UnlockFileWide
  HRESULT hr = RefreshHeader();
  if (SUCCEEDED(hr)) hr = m_header.CheckChain();
  if (SUCCEEDED(hr)) hr = m_allocator.Free(blocks, count);
  ++m_generation;
  // The entries are counted in memory before the header is written.
  if (FAILED(hr)) DropCache();
  const HRESULT committed = UnlockFileWide();
  return FAILED(hr) ? hr : committed;
}

DWORD CBlockStorage::GetBlockDataSize() { return m_allocator.PublishedDataSize(); }

DWORD CBlockStorage::ReadBlock(DWORD block, DWORD offset, void* buffer, DWORD count) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  const DWORD done = SUCCEEDED(RefreshHeader()) ? ReadData(block, offset, buffer, count) : 0;
  if (done != count) DropCache();
  return done;
}

DWORD CBlockStorage::WriteBlock(DWORD block, DWORD offset, const void* buffer, DWORD count) {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  const DWORD done = SUCCEEDED(RefreshHeader()) ? WriteData(block, offset, buffer, count, false) : 0;
  if (done != count) {
    DropCache();
    Doom();
  }
  return done;
}

DWORD CBlockStorage::WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) {
  platform::AutoLock lock(m_cs);
  const DWORD done = WriteBlock(block, offset, buffer, count);
  const CachedBlock* cached = done == count && Lasting() ? m_cache.Find(block) : nullptr;
  *stamp = cached ? cached->stamp : 0;
  return done;
}

DWORD CBlockStorage::GetBlockCount() { return m_allocator.PublishedBlockCount(); }

HRESULT CBlockStorage::Reload() { return S_OK; }

HRESULT CBlockStorage::Flush() {
  if (Lasting()) {
    // The scope's commit reaches the disk: at the scope's end when one is held, else now,
    // with what this process put in the log before it.
    CWriteBack::MarkDurable();
    if (CWriteBack::InLockScope()) {
      CWriteBack::Defer(this);
      return S_OK;
    }
    HRESULT hr = CWriteBack::Run();
    platform::AutoLock lock(m_cs);
    if (!m_file.Stream()) return E_FAIL;
    if (SUCCEEDED(hr) && !m_redo.SyncLog()) hr = E_FAIL;
    return hr;
  }
  // What the thread holds back elsewhere (a table's header) lands in these blocks first;
  // on a database file that commits the thread's transaction (other threads' scopes stay
  // open).
  CWriteBack::Run();
  platform::AutoLock lock(m_cs);
  if (!m_file.Stream()) return E_FAIL;
  const HRESULT written = WriteBackLocked();
  if (!m_file.Flush()) return E_FAIL;
  return written;
}

UINT64 CBlockStorage::GetBlockStamp(DWORD block) {
  platform::AutoLock lock(m_cs);
  if (!Lasting() || FAILED(RefreshHeader()) || block >= m_header.blockCount) return 0;
  UINT64 at = 0;
  if (!m_header.BlockOffset(block, &at)) return 0;
  const CachedBlock* cached = m_cache.Load(block, at, m_header.blockLength);
  return cached ? cached->stamp : 0;
}

std::shared_ptr<StreamLengthHold> CBlockStorage::ShareStreamLength(DWORD headBlock) {
  platform::AutoLock lock(m_cs);
  try {
    std::shared_ptr<StreamLengthHold>& hold = m_lengthHolds[headBlock];
    if (!hold) hold = std::make_shared<StreamLengthHold>();
    return hold;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the stream then writes its length through
  }
}

UINT64 CBlockStorage::GetLayoutGeneration() {
  platform::AutoLock lock(m_cs);
  if (Lasting()) m_file.CheckWord();
  return Lasting() ? m_generation : 0;
}

UINT64 CBlockStorage::GetChangeToken() { return m_file.ChangeToken(); }

void CBlockStorage::ReadScattered(bool scattered) {
  platform::AutoLock lock(m_cs);
  m_file.ReadScattered(scattered);
}

bool CBlockStorage::DatabaseName(std::string* path, UINT64* id) {
  platform::AutoLock lock(m_cs);
  const CWriteJournal::Target& target = m_file.JournalTarget();
  if (target.path.empty()) return false;
  *path = target.path;
  *id = target.id;
  return true;
}

bool CBlockStorage::StandsAtItsName() {
  platform::AutoLock lock(m_cs);
  return !Lasting() || !m_file.MovedAway();
}

HRESULT CBlockStorage::LockFileWide() { return EnterFileWide(true); }

HRESULT CBlockStorage::EnterFileWide(bool settle) {
  m_cs.Enter();
  const bool outermost = m_file.WideDepth() == 0;
  if (!m_file.EnterWide()) {
    m_cs.Leave();
    return m_file.Detached() ? E_DATABASE_MOVED : E_FAIL;
  }
  if (outermost) {
    CWriteBack::EnterFileWide();
    if (m_file.Descriptor() >= 0) {
      // What was cached may be older than the last holder's changes.
      m_file.CheckWord();
      // A section counted open while nobody else can hold one: its writer died in it; a
      // batch marked applying: its writer died (or failed) writing it in place.
      if (settle && (m_file.FileWideCountedOpen() || m_file.Word()->Load(kSlotApplying) != 0)) RecoverLocked({});
      // After a failed sync of the log (in any process), a checkpoint before the section
      // writes anything, while no journal of it counts open (redo_writer.h).
      (void)m_redo.CheckpointAfterFailedLogSync();
    }
  }
  return S_OK;
}

HRESULT CBlockStorage::UnlockFileWide() {
  m_cs.AssertHeld();
  assert(m_file.WideDepth() > 0);
  HRESULT hr = S_OK;
  std::vector<DWORD> frees;
  if (m_file.WideDepth() == 1 && m_file.Descriptor() >= 0) {
    std::vector<DWORD>& sectionFrees = m_writeBack.FileWideFrees();
    if (m_file.SectionFailed()) {
      // A part of the section did not reach the file: none of it may stay.
      m_writeBack.AbortFileWide();
      DropCache();
      hr = E_FAIL;
    } else if (FAILED(m_writeBack.CommitFileWide())) {
      sectionFrees.clear();  // the section is undone: nothing of it is freed
      DropCache();
      hr = E_FAIL;
    }
    frees = std::move(sectionFrees);
    sectionFrees.clear();
  }
  if (m_file.LeaveWide()) CWriteBack::LeaveFileWide();
  // What the section freed, once it has committed, in a section of its own that commits
  // (or is undone) whole; a writer that dies first leaves it allocated.
  if (!frees.empty() && FAILED(FreeNow(frees.data(), static_cast<DWORD>(frees.size()))))
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: %u blocks were not freed\r\n", DWORD(frees.size()));
  m_cs.Leave();
  return hr;
}

CFileWideLock::CFileWideLock(IUnknown* storage) {
  if (!storage || FAILED(storage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_cache.Put())))) return;
  m_hr = m_cache->LockFileWide();
  if (FAILED(m_hr)) m_cache = nullptr;
}

CFileWideLock::~CFileWideLock() { (void)Unlock(); }

HRESULT CFileWideLock::Unlock() {
  if (FAILED(m_hr)) return m_hr;
  if (!m_cache) return S_OK;
  const HRESULT hr = m_cache->UnlockFileWide();
  m_cache = nullptr;
  return hr;
}
