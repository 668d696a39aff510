#include "storage/engine/block_storage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/streams/file_stream.h"
#include "common/trace/trace.h"
#include "platform/base/format.h"
#include "platform/fs/share_mode.h"
#include "storage/engine/coding.h"

namespace {

constexpr UINT64 kMaxStreamOffset = static_cast<UINT64>(std::numeric_limits<int64_t>::max());

// Header field offsets inside the 24-byte block-storage header.
constexpr DWORD kAreaStartAt = 0;
constexpr DWORD kBlockLengthAt = 8;
constexpr DWORD kFreeCountAt = 12;
constexpr DWORD kFreeBlockAt = 16;
constexpr DWORD kBlockCountAt = 20;

const BYTE kZeros[4096] = {};

// Slots of the change word's object that count open transactions (write_journal.h):
// opened when a journal goes hot, closed when it commits or is rolled back.
constexpr size_t kSlotScopeOpened = 1;
constexpr size_t kSlotScopeClosed = 2;
constexpr size_t kSlotFileWideOpened = 3;
constexpr size_t kSlotFileWideClosed = 4;

// Writes `count` zero bytes at the stream position; false when short.
bool WriteZeros(IBasicStream* stream, UINT64 count) {
  while (count > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<UINT64>(count, sizeof(kZeros)));
    if (stream->Write(kZeros, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

void EncodeBlockHeader(DWORD block, DWORD link, BYTE* out) {
  coding::PutU32(out + 0, block);
  coding::PutU32(out + 4, 0xFFFFFFFF);
  coding::PutU32(out + 8, link);
  coding::PutU32(out + 12, 0);
}

bool SeekTo(IBasicStream* stream, UINT64 offset) {
  return offset <= kMaxStreamOffset && stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN) == 1;
}

// The database file open on fd, as its journals name and recognise it.
CWriteJournal::Target JournalTarget(int fd) {
  CWriteJournal::Target target;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    target.device = static_cast<uint64_t>(st.st_dev);
    target.inode = static_cast<uint64_t>(st.st_ino);
  }
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof(path) - 1);
  if (n > 0) target.path.assign(path, static_cast<size_t>(n));
  return target;
}

}  // namespace

HRESULT CreateBlockStorage(IBasicStream* stream, DWORD* headerOffset, IBlockStorage** storage) {
  if (!stream || !headerOffset) return E_INVALIDARG;
  if (storage) *storage = nullptr;
  UINT64 length = stream->GetLength();
  if (length > std::numeric_limits<DWORD>::max()) return E_FAIL;  // the offset is kept in 32 bits
  UINT64 headerEnd = length + CBlockStorage::kHeaderSize;
  UINT64 areaStart = (headerEnd + CBlockStorage::kAreaAlignment - 1) / CBlockStorage::kAreaAlignment *
                     CBlockStorage::kAreaAlignment;
  UINT64 padding = areaStart - headerEnd;
  if (padding >= CBlockStorage::kAreaAlignment - CBlockStorage::kHeaderSize) return E_FAIL;

  BYTE header[CBlockStorage::kHeaderSize] = {};
  coding::PutU64(header + kAreaStartAt, areaStart);
  coding::PutU32(header + kBlockLengthAt, CBlockStorage::kStandardBlockLength);
  if (stream->Seek(0, STREAM_SEEK_END) != 1) return E_FAIL;
  if (stream->Write(header, sizeof(header)) != sizeof(header)) return E_FAIL;
  if (!WriteZeros(stream, padding)) return E_FAIL;
  *headerOffset = static_cast<DWORD>(length);

  if (!storage) return S_OK;
  auto made = platform::ComPtr<CBlockStorage>::Attach(new (std::nothrow) CBlockStorage());
  if (!made) return E_OUTOFMEMORY;
  HRESULT hr = made->InitData(stream, static_cast<DWORD>(length));
  if (FAILED(hr)) return hr;
  *storage = made.Detach();
  return S_OK;
}

std::unique_ptr<platform::ChangeWord> OpenChangeWord(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return nullptr;
  return platform::ChangeWord::OpenOrCreate(platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x",
                                                             static_cast<UINT64>(st.st_dev),
                                                             static_cast<UINT64>(st.st_ino)));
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
  WriteBackLocked();
  TrimFile();
}

HRESULT CBlockStorage::InitData(IBasicStream* stream, DWORD headerOffset) {
  if (!stream) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  WriteBackLocked();
  TrimFile();
  m_map.Unmap();
  m_stream = nullptr;
  m_word.reset();
  m_fd = -1;
  m_transactions.clear();
  m_journalPool.clear();
  m_fileWideJournal.reset();
  if (HRESULT hr = m_dispatcher.InitEventDispatcher(u"BlockStorageEventDispatcher"); FAILED(hr)) return hr;
  m_stream = platform::ComPtr<IBasicStream>(stream);
  m_headerOffset = headerOffset;
  // A database file gets its change word; without one, caching stays per operation.
  if (auto* file = dynamic_cast<CFileStream*>(stream); file && file->Descriptor() >= 0) {
    m_word = OpenChangeWord(file->Descriptor());
    if (m_word) {
      m_fd = file->Descriptor();
      m_seen = m_word->Load();
      m_seenShared.store(m_seen, std::memory_order_release);
      m_target = JournalTarget(m_fd);
      // Reads of a mapped file make no system call. A stream of a class derived from the
      // file stream keeps its reads: it may have its own business with them.
      if (typeid(*file) == typeid(CFileStream)) m_map.Map(m_fd);
    }
  }
  m_cache.clear();
  m_arena.reset();
  m_windowBlock = kNoBlock;
  m_cache.resize(Lasting() ? kLastingBlocks : kOperationBlocks);
  m_where.clear();
  m_where.shrink_to_fit();
  m_freeSlots.clear();
  for (size_t i = m_cache.size(); i > 0; --i) m_freeSlots.push_back(i - 1);
  m_dirty = 0;
  m_headerCached = false;
  m_cacheOperation = 0;
  // Nothing is read before what dead writers left open is rolled back.
  if (Lasting()) {
    if (FAILED(LockFileWide())) return E_FAIL;
    RecoverLocked();
    UnlockFileWide();
  }
  HRESULT hr = ReadHeader();
  m_headerCached = SUCCEEDED(hr) && Lasting();
  return hr;
}

HRESULT CBlockStorage::RefreshHeader() {
  if (Lasting()) {
    // Another writer wrote; if one may have died inside a transaction, roll it back first.
    if (CheckWord() && m_fileWideDepth == 0 && TransactionsOpen()) RecoverDeadWriters();
  } else if (const uint64_t operation = COperationScope::Current(); operation != m_cacheOperation) {
    DropCache();
    m_cacheOperation = operation;
  }
  if (m_headerCached) return S_OK;
  HRESULT hr = ReadHeader();
  m_headerCached = SUCCEEDED(hr) && Caching();
  return hr;
}

bool CBlockStorage::CheckWord() {
  const uint64_t now = m_word->Load();
  if (now == m_seen) return false;
  DropCache();
  m_seen = now;
  m_seenShared.store(m_seen, std::memory_order_release);
  return true;
}

bool CBlockStorage::TransactionsOpen() const {
  return m_word->Load(kSlotScopeOpened) != m_word->Load(kSlotScopeClosed) ||
         m_word->Load(kSlotFileWideOpened) != m_word->Load(kSlotFileWideClosed);
}

void CBlockStorage::Bump() {
  if (!m_word) return;
  Changed();
  const uint64_t before = m_word->Bump();
  if (before != m_seen) DropCache();  // another process wrote since we last looked
  m_seen = before + 1;
  m_seenShared.store(m_seen, std::memory_order_release);
}

void CBlockStorage::DropCache() {
  m_headerCached = false;
  m_lengthKnown = false;
  ++m_generation;
  Changed();
  for (size_t i = 0; i < m_cache.size(); ++i) {
    if (m_cache[i].valid && !m_cache[i].dirty) Invalidate(i);
  }
}

void CBlockStorage::Invalidate(size_t slot) {
  CachedBlock& cached = m_cache[slot];
  if (!cached.valid) return;
  if (cached.dirty) {
    --m_dirty;
    if (cached.owner) --cached.owner->dirty;
  }
  cached.valid = false;
  cached.dirty = false;
  cached.owner = nullptr;
  m_where[cached.block] = kNoSlot;
  m_freeSlots.push_back(slot);
}

CBlockStorage::CachedBlock* CBlockStorage::FindSlot(DWORD block) {
  if (block >= m_where.size() || m_where[block] == kNoSlot) return nullptr;
  return &m_cache[m_where[block]];
}

CBlockStorage::CachedBlock* CBlockStorage::TakeSlot() {
  for (int round = 0; round < 2; ++round) {
    if (!m_freeSlots.empty()) {
      CachedBlock* slot = &m_cache[m_freeSlots.back()];
      m_freeSlots.pop_back();
      return slot;
    }
    // Clock: a clean block not used since the hand last passed it.
    for (size_t step = 0; step < 2 * m_cache.size(); ++step) {
      const size_t i = m_hand;
      m_hand = (m_hand + 1) % m_cache.size();
      CachedBlock& cached = m_cache[i];
      if (cached.dirty) continue;
      if (cached.referenced) {
        cached.referenced = false;
        continue;
      }
      Invalidate(i);
      m_freeSlots.pop_back();
      return &cached;
    }
    // Every block is dirty: the transactions write early, and stay open.
    bool spilled = false;
    for (size_t i = 0; i < m_transactions.size(); ++i)
      spilled |= SUCCEEDED(WriteBackTransaction(m_transactions[i].get(), false, false));
    if (!spilled) return nullptr;
  }
  return nullptr;
}

CBlockStorage::CachedBlock* CBlockStorage::CachedSlot(DWORD block, UINT64 at) {
  if (!Caching()) return nullptr;
  if (CachedBlock* cached = FindSlot(block)) {
    cached->referenced = true;
    return cached;
  }
  CachedBlock* slot = PlaceSlot(block);
  if (!slot) return nullptr;
  if (!ReadFile(at, slot->bytes, slot->length)) {
    Invalidate(static_cast<size_t>(slot - m_cache.data()));
    return nullptr;
  }
  return slot;
}

BYTE* CBlockStorage::SlotBytes(size_t index) {
  const DWORD length = m_header.blockLength;
  if (!m_arena) {
    m_arena.reset(new (std::nothrow) BYTE[m_cache.size() * length]);
    m_arenaBlockLength = length;
  }
  if (m_arena && m_arenaBlockLength == length) return m_arena.get() + index * length;
  // A block length other than the arena's (another header): a buffer of the slot's own.
  m_cache[index].own.reset(new (std::nothrow) BYTE[length]);
  return m_cache[index].own.get();
}

CBlockStorage::CachedBlock* CBlockStorage::PlaceSlot(DWORD block) {
  if (block >= m_where.size()) {
    try {
      m_where.resize(std::max<size_t>(size_t(block) + 1, m_where.size() * 2), kNoSlot);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  CachedBlock* slot = TakeSlot();
  if (!slot) return nullptr;
  const size_t index = static_cast<size_t>(slot - m_cache.data());
  if (!slot->bytes || slot->length != m_header.blockLength) {
    slot->bytes = SlotBytes(index);
    slot->length = slot->bytes ? m_header.blockLength : 0;
  }
  if (!slot->bytes) {
    m_freeSlots.push_back(index);
    return nullptr;
  }
  slot->block = block;
  slot->valid = true;
  slot->dirty = false;
  slot->owner = nullptr;
  slot->referenced = true;
  slot->stamp = ++m_lastStamp;
  m_where[block] = static_cast<uint32_t>(index);
  return slot;
}

void CBlockStorage::UpdateCache(DWORD block, DWORD offset, const void* bytes, DWORD count) {
  if (CachedBlock* cached = FindSlot(block)) {
    assert(static_cast<UINT64>(offset) + count <= cached->length);
    std::memcpy(cached->bytes + offset, bytes, count);
    cached->stamp = ++m_lastStamp;
  }
  Changed();
}

void CBlockStorage::ForgetBlock(DWORD block) {
  if (block < m_where.size() && m_where[block] != kNoSlot) Invalidate(m_where[block]);
}

bool CBlockStorage::WriteThrough(UINT64 at, const void* bytes, DWORD count) {
  m_unsynced = true;
  Bump();
  const bool written = SeekTo(m_stream.Get(), at) && m_stream->Write(bytes, count) == count;
  Bump();
  return written;
}

HRESULT CBlockStorage::WriteBack() {
  platform::AutoLock lock(m_cs);
  const bool commit = CWriteBack::Committing();
  const bool durable = commit && CWriteBack::Durable();
  Transaction* transaction = FindTransaction();
  HRESULT hr = transaction ? WriteBackTransaction(transaction, commit, durable) : S_OK;
  // A durable scope whose writes went to the file before its end (a file-wide section, an
  // earlier commit inside the scope) reaches the disk all the same.
  if (SUCCEEDED(hr) && durable && m_unsynced) {
    if (!m_stream->Flush()) return E_FAIL;
    m_unsynced = false;
  }
  return hr;
}

HRESULT CBlockStorage::WriteBackLocked() {
  HRESULT hr = S_OK;
  std::vector<Transaction*> open;
  for (const auto& transaction : m_transactions) open.push_back(transaction.get());
  for (Transaction* transaction : open) {
    if (FAILED(WriteBackTransaction(transaction, true, false))) hr = E_FAIL;
  }
  return hr;
}

CBlockStorage::Transaction* CBlockStorage::FindTransaction() {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& transaction : m_transactions)
    if (transaction->thread == self) return transaction.get();
  return nullptr;
}

CBlockStorage::Transaction* CBlockStorage::TakeTransaction() {
  if (Transaction* found = FindTransaction()) return found;
  try {
    m_transactions.push_back(std::make_unique<Transaction>());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  m_transactions.back()->thread = std::this_thread::get_id();
  // Whatever the transaction holds is settled when the thread's scope ends.
  CWriteBack::Defer(this);
  return m_transactions.back().get();
}

CWriteJournal* CBlockStorage::JournalOf(Transaction* transaction) {
  if (transaction->journal) return transaction->journal.get();
  if (!m_journalPool.empty()) {
    transaction->journal = std::move(m_journalPool.back());
    m_journalPool.pop_back();
  } else {
    // Made under the file-wide lock, which recoverers hold: none takes it before it is locked.
    const bool lock = m_fileWideDepth == 0;
    if (lock && !platform::LockFileWide(m_fd)) return nullptr;
    transaction->journal = CWriteJournal::Create(m_target);
    if (lock) platform::UnlockFileWide(m_fd);
    if (!transaction->journal) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: no journal beside the database file, errno %d\r\n",
                  errno);
      return nullptr;
    }
  }
  transaction->journal->Begin(CWriteJournal::KIND_SCOPE);
  return transaction->journal.get();
}

bool CBlockStorage::KeepPreImage(Transaction* transaction, DWORD block, const BYTE* bytes) {
  if (transaction->fresh.count(block) || transaction->journaled.count(block)) return true;
  UINT64 at = 0;
  CWriteJournal* journal = BlockOffset(block, &at) ? JournalOf(transaction) : nullptr;
  if (!journal) return false;
  try {
    transaction->journaled.insert(block);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!journal->Add(at, bytes, m_header.blockLength)) {
    transaction->journaled.erase(block);
    return false;
  }
  if (journal->Hot()) CountOpen(transaction);  // the buffer was full and went to the file
  return true;
}

void CBlockStorage::CountOpen(Transaction* transaction) {
  if (transaction->counted) return;
  m_word->Bump(kSlotScopeOpened);
  transaction->counted = true;
}

bool CBlockStorage::HardenJournal(Transaction* transaction, bool sync) {
  CWriteJournal* journal = transaction->journal.get();
  if (!journal || !(journal->Pending() || (sync && journal->Hot()))) return true;
  if (!journal->Harden(sync)) return false;
  CountOpen(transaction);
  return true;
}

bool CBlockStorage::ProtectInScope(DWORD block, UINT64 at) {
  Transaction* transaction = TakeTransaction();
  if (!transaction) return false;
  if (!transaction->fresh.count(block) && !transaction->journaled.count(block)) {
    std::vector<BYTE> bytes;
    try {
      bytes.resize(m_header.blockLength);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!ReadFile(at, bytes.data(), m_header.blockLength) || !KeepPreImage(transaction, block, bytes.data()))
      return false;
  }
  return HardenJournal(transaction, false);
}

bool CBlockStorage::ProtectFileWide(UINT64 at, DWORD count) {
  if (!m_fileWideOpen) {
    if (!m_fileWideJournal) m_fileWideJournal = CWriteJournal::Create(m_target);
    if (!m_fileWideJournal) return false;
    m_fileWideJournal->Begin(CWriteJournal::KIND_FILE_WIDE);
    m_fileWideProtected.clear();
    m_fileWideOpen = true;
  }
  const auto region = std::make_pair(at, count);
  if (std::find(m_fileWideProtected.begin(), m_fileWideProtected.end(), region) == m_fileWideProtected.end()) {
    std::vector<BYTE> bytes;
    try {
      bytes.resize(count);
      m_fileWideProtected.push_back(region);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const CachedBlock* cached = nullptr;
    DWORD inBlock = 0;
    if (at >= m_header.areaStart) {
      cached = FindSlot(static_cast<DWORD>((at - m_header.areaStart) / m_header.blockLength));
      inBlock = static_cast<DWORD>((at - m_header.areaStart) % m_header.blockLength);
      if (cached && (cached->dirty || inBlock + count > cached->length)) cached = nullptr;  // the file differs
    }
    if (cached) {
      std::memcpy(bytes.data(), cached->bytes + inBlock, count);
    } else if (!ReadFile(at, bytes.data(), count)) {
      m_fileWideProtected.pop_back();
      return false;
    }
    if (!m_fileWideJournal->Add(at, bytes.data(), count)) {
      m_fileWideProtected.pop_back();
      return false;
    }
  }
  if (m_fileWideJournal->Hot() && !m_fileWideJournal->Pending()) return true;
  if (!m_fileWideJournal->Harden(false)) return false;
  if (!m_fileWideCounted) {
    m_word->Bump(kSlotFileWideOpened);
    m_fileWideCounted = true;
  }
  return true;
}

HRESULT CBlockStorage::CommitFileWide() {
  if (!m_fileWideOpen) return S_OK;
  if (!m_fileWideJournal->Commit()) return E_FAIL;  // still open: a rollback may undo it
  if (m_fileWideCounted) m_word->Bump(kSlotFileWideClosed);
  m_fileWideCounted = false;
  m_fileWideOpen = false;
  m_fileWideProtected.clear();
  return S_OK;
}

void CBlockStorage::RecoverLocked() {
  if (!m_word || m_fd < 0) return;
  const CWriteJournal::Recovered recovered = CWriteJournal::RecoverDeadJournals(m_fd, m_target, [this] { Bump(); });
  if (recovered.changed) {
    Bump();
    DropCache();
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                u"CBlockStorage: rolled back %u scope and %u file-wide transactions of dead writers\r\n",
                recovered.scope, recovered.fileWide);
  }
  for (DWORD i = 0; i < recovered.scope; ++i) m_word->Bump(kSlotScopeClosed);
  for (DWORD i = 0; i < recovered.fileWide; ++i) m_word->Bump(kSlotFileWideClosed);
  // Under the file-wide lock no section is open: a count left behind by a writer that
  // died between its commit and its count is settled.
  if (!m_fileWideOpen) {
    for (uint64_t n = 0; n < 1024 && m_word->Load(kSlotFileWideOpened) > m_word->Load(kSlotFileWideClosed); ++n)
      m_word->Bump(kSlotFileWideClosed);
  }
}

HRESULT CBlockStorage::RecoverDeadWriters() {
  platform::AutoLock lock(m_cs);
  if (!Lasting()) return S_OK;
  if (FAILED(LockFileWide())) return E_FAIL;
  RecoverLocked();
  UnlockFileWide();
  return S_OK;
}

HRESULT CBlockStorage::WriteBackTransaction(Transaction* transaction, bool commit, bool durable) {
  std::vector<size_t> dirty;
  if (transaction->dirty > 0) {
    try {
      dirty.reserve(transaction->dirty);
      for (size_t i = 0; i < m_cache.size(); ++i) {
        if (m_cache[i].valid && m_cache[i].dirty && m_cache[i].owner == transaction) dirty.push_back(i);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;  // the blocks stay dirty
    }
  }
  const bool sync = commit && durable;
  // The pre-images reach the journal (and, durable, the disk) before any block its place.
  if (!HardenJournal(transaction, sync)) return E_FAIL;
  HRESULT hr = dirty.empty() ? S_OK : WriteRuns(dirty);
  if (!commit || FAILED(hr)) return hr;
  if (durable) {
    if (!m_stream->Flush()) return E_FAIL;
    m_unsynced = false;
  }
  if (transaction->journal && !transaction->journal->Commit()) return E_FAIL;
  if (transaction->counted) m_word->Bump(kSlotScopeClosed);
  std::vector<DWORD> frees = std::move(transaction->frees);
  if (transaction->journal) {
    try {
      m_journalPool.push_back(std::move(transaction->journal));
    } catch (const std::bad_alloc&) {
    }
  }
  for (auto it = m_transactions.begin(); it != m_transactions.end(); ++it) {
    if (it->get() == transaction) {
      m_transactions.erase(it);
      break;
    }
  }
  // Freed only now: a scope rolled back never points at a freed block. A failure here
  // leaves the blocks allocated and unused.
  if (!frees.empty() && FAILED(FreeNow(frees.data(), static_cast<DWORD>(frees.size()))))
    TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: %u blocks were not freed\r\n", DWORD(frees.size()));
  return hr;
}

HRESULT CBlockStorage::WriteRuns(std::vector<size_t>& dirty) {
  std::sort(dirty.begin(), dirty.end(), [&](size_t a, size_t b) { return m_cache[a].block < m_cache[b].block; });
  HRESULT hr = S_OK;
  m_unsynced = true;
  Bump();
  for (size_t first = 0; first < dirty.size();) {
    size_t last = first;
    while (last + 1 < dirty.size() && m_cache[dirty[last + 1]].block == m_cache[dirty[last]].block + 1 &&
           m_cache[dirty[last + 1]].length == m_cache[dirty[first]].length)
      ++last;
    const DWORD length = m_cache[dirty[first]].length;
    const size_t blocks = last - first + 1;
    UINT64 at = 0;
    bool written = BlockOffset(m_cache[dirty[first]].block, &at) && SeekTo(m_stream.Get(), at);
    if (written && blocks == 1) {
      written = m_stream->Write(m_cache[dirty[first]].bytes, length) == length;
    } else if (written) {
      const size_t bytes = blocks * length;
      written = bytes <= std::numeric_limits<DWORD>::max() && RunBuffer(bytes);
      for (size_t k = 0; written && k < blocks; ++k)
        std::memcpy(m_run.data() + k * length, m_cache[dirty[first + k]].bytes, length);
      written = written && m_stream->Write(m_run.data(), static_cast<DWORD>(bytes)) == bytes;
    }
    if (written) {
      for (size_t k = first; k <= last; ++k) {
        CachedBlock& cached = m_cache[dirty[k]];
        cached.dirty = false;
        if (cached.owner) --cached.owner->dirty;
        cached.owner = nullptr;
        --m_dirty;
      }
    } else {
      hr = E_FAIL;  // kept dirty for the next attempt
    }
    first = last + 1;
  }
  Bump();
  return hr;
}

bool CBlockStorage::ReadFile(UINT64 at, void* buffer, DWORD count) {
  if (const BYTE* bytes = m_map.Bytes(at, count)) {
    std::memcpy(buffer, bytes, count);
    return true;
  }
  return SeekTo(m_stream.Get(), at) && m_stream->Read(buffer, count) == count;
}

bool CBlockStorage::RunBuffer(size_t bytes) {
  if (m_run.size() >= bytes) return true;
  try {
    m_run.resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

HRESULT CBlockStorage::WriteBackBlock(DWORD block) {
  CachedBlock* cached = FindSlot(block);
  if (!cached || !cached->dirty) return S_OK;
  UINT64 at = 0;
  if (!BlockOffset(block, &at) || !WriteThrough(at, cached->bytes, cached->length)) return E_FAIL;
  // Bump may have dropped clean blocks, never this dirty one.
  cached->dirty = false;
  if (cached->owner) --cached->owner->dirty;
  cached->owner = nullptr;
  --m_dirty;
  return S_OK;
}

HRESULT CBlockStorage::ReadHeader() {
  if (!m_stream) return E_FAIL;
  BYTE bytes[kHeaderSize];
  if (!ReadFile(m_headerOffset, bytes, kHeaderSize)) return E_FAIL;
  Header header;
  header.areaStart = coding::GetU64(bytes + kAreaStartAt);
  header.blockLength = coding::GetU32(bytes + kBlockLengthAt);
  header.freeCount = coding::GetU32(bytes + kFreeCountAt);
  header.freeBlock = coding::GetU32(bytes + kFreeBlockAt);
  header.blockCount = coding::GetU32(bytes + kBlockCountAt);
  if (header.blockLength % 4 != 0 || header.blockLength < kMinBlockLength || header.blockLength > kMaxBlockLength)
    return E_FAIL;
  m_header = header;
  Publish();
  return S_OK;
}

void CBlockStorage::EncodeHeader(BYTE* bytes) const {
  coding::PutU64(bytes + kAreaStartAt, m_header.areaStart);
  coding::PutU32(bytes + kBlockLengthAt, m_header.blockLength);
  coding::PutU32(bytes + kFreeCountAt, m_header.freeCount);
  coding::PutU32(bytes + kFreeBlockAt, m_header.freeBlock);
  coding::PutU32(bytes + kBlockCountAt, m_header.blockCount);
}

HRESULT CBlockStorage::WriteHeader() {
  assert(m_stream);
  BYTE bytes[kHeaderSize];
  EncodeHeader(bytes);
  return WriteThrough(m_headerOffset, bytes, kHeaderSize) ? S_OK : E_FAIL;
}



HRESULT CBlockStorage::CheckChainHeader() const {
  // Every chain entry names a distinct block of the file.
  if (m_header.freeCount > m_header.blockCount) return E_FAIL;
  return S_OK;
}

bool CBlockStorage::BlockOffset(DWORD block, UINT64* offset) const {
  UINT64 relative = static_cast<UINT64>(block) * m_header.blockLength;  // below 2^52
  if (m_header.areaStart > kMaxStreamOffset - relative - m_header.blockLength) return false;
  *offset = m_header.areaStart + relative;
  return true;
}

DWORD CBlockStorage::ReadData(DWORD block, DWORD offset, void* buffer, DWORD count) {
  UINT64 at = 0;
  if (!buffer || count == 0 || block >= m_header.blockCount) return 0;
  if (static_cast<UINT64>(offset) + count > DataSize() || !BlockOffset(block, &at)) return 0;
  const CachedBlock* cached = FindSlot(block);
  if (cached) {
    const_cast<CachedBlock*>(cached)->referenced = true;
  } else if (m_map.IsMapped()) {
    // A block not cached is clean: the file holds it as it is.
    return ReadFile(at + kBlockHeaderSize + offset, buffer, count) ? count : 0;
  } else if (block == m_windowBlock && offset >= m_windowOffset &&
             static_cast<UINT64>(offset) + count <= static_cast<UINT64>(m_windowOffset) + m_windowLength) {
    std::memcpy(buffer, m_window.data() + (offset - m_windowOffset), count);
    return count;
  } else if (!ReadPartly(block, count)) {
    cached = CachedSlot(block, at);
  } else if (count <= m_window.size()) {
    // The bytes asked for and those after them, up to the window's size.
    const DWORD length = static_cast<DWORD>(std::min<UINT64>(m_window.size(), DataSize() - offset));
    m_windowBlock = kNoBlock;
    if (!SeekTo(m_stream.Get(), at + kBlockHeaderSize + offset) || m_stream->Read(m_window.data(), length) != length)
      return 0;
    m_windowBlock = block;
    m_windowOffset = offset;
    m_windowLength = length;
    std::memcpy(buffer, m_window.data(), count);
    return count;
  }
  if (cached) {
    std::memcpy(buffer, cached->bytes + kBlockHeaderSize + offset, count);
    return count;
  }
  // Not cached (a block a random read touches once, or no slot): from the file, which
  // holds it as it is, since every dirty block is cached.
  if (!SeekTo(m_stream.Get(), at + kBlockHeaderSize + offset)) return 0;
  return m_stream->Read(buffer, count);
}

bool CBlockStorage::ReadPartly(DWORD block, DWORD count) {
  if (!Lasting() || count >= DataSize()) return false;
  // Misses near the one before, twice running, are a scan: whole blocks.
  const DWORD distance = block > m_lastMiss ? block - m_lastMiss : m_lastMiss - block;
  const bool near = distance <= kNearBlocks;
  const bool scan = near && m_lastMissNear;
  m_lastMiss = block;
  m_lastMissNear = near;
  if (scan) return false;
  // A block missed again soon is worth its slot.
  for (DWORD& partly : m_readPartly) {
    if (partly == block) {
      partly = kNoBlock;
      return false;
    }
  }
  m_readPartly[m_nextPartly] = block;
  m_nextPartly = (m_nextPartly + 1) % m_readPartly.size();
  return true;
}

DWORD CBlockStorage::WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count, bool chain) {
  UINT64 at = 0;
  if (!buffer || count == 0 || block >= m_header.blockCount) return 0;
  if (static_cast<UINT64>(offset) + count > DataSize() || !BlockOffset(block, &at)) return 0;
  // Held back until the lock scope ends, except under the file-wide lock.
  if (Lasting() && m_fileWideDepth == 0 && CWriteBack::Holding()) {
    if (CachedBlock* cached = CachedSlot(block, at)) {
      if (!cached->dirty) {
        // The clean copy is what the file holds: the pre-image, kept before the change.
        Transaction* transaction = TakeTransaction();
        if (!transaction || !KeepPreImage(transaction, block, cached->bytes)) return 0;
        cached->dirty = true;
        cached->owner = transaction;
        ++transaction->dirty;
        ++m_dirty;
        CWriteBack::Defer(this);
      }
      std::memcpy(cached->bytes + kBlockHeaderSize + offset, buffer, count);
      cached->stamp = ++m_lastStamp;
      Changed();
      return count;
    }
  }
  if (Lasting() && !chain) {
    if (m_fileWideDepth > 0) {
      if (!ProtectFileWide(at + kBlockHeaderSize + offset, count)) return 0;
      // Written with the section: from now on other writers may point at what it holds.
      if (Transaction* transaction = FindTransaction()) transaction->fresh.erase(block);
    } else if (!ProtectInScope(block, at)) {
      return 0;
    }
  }
  m_unsynced = true;
  Bump();
  DWORD written = 0;
  if (SeekTo(m_stream.Get(), at + kBlockHeaderSize + offset)) written = m_stream->Write(buffer, count);
  Bump();
  if (written == count)
    UpdateCache(block, kBlockHeaderSize + offset, buffer, count);
  else if (CachedBlock* cached = FindSlot(block); cached && !cached->dirty)
    ForgetBlock(block);  // the file holds an unknown mix of old and new bytes
  return written;
}

HRESULT CBlockStorage::WriteBlockHeader(DWORD block, DWORD link) {
  UINT64 at = 0;
  if (!BlockOffset(block, &at)) return E_FAIL;
  BYTE bytes[kBlockHeaderSize];
  EncodeBlockHeader(block, link, bytes);
  if (!WriteThrough(at, bytes, kBlockHeaderSize)) {
    ForgetBlock(block);
    return E_FAIL;
  }
  UpdateCache(block, 0, bytes, kBlockHeaderSize);
  return S_OK;
}

HRESULT CBlockStorage::ReadBlockHeader(DWORD block, DWORD* number, DWORD* link) {
  UINT64 at = 0;
  if (!BlockOffset(block, &at)) return E_FAIL;
  BYTE bytes[kBlockHeaderSize];
  if (const CachedBlock* cached = block < m_header.blockCount ? CachedSlot(block, at) : nullptr) {
    std::memcpy(bytes, cached->bytes, kBlockHeaderSize);
  } else if (!ReadFile(at, bytes, kBlockHeaderSize)) {
    return E_FAIL;
  }
  *number = coding::GetU32(bytes + 0);
  *link = coding::GetU32(bytes + 8);
  return S_OK;
}

HRESULT CBlockStorage::AppendBlocks(DWORD link, bool forScope, DWORD count, DWORD* blocks) {
  if (count == 0 || count > std::numeric_limits<DWORD>::max() - m_header.blockCount) return E_FAIL;
  UINT64 end = 0, last = 0;
  if (!BlockOffset(m_header.blockCount, &end) || !BlockOffset(m_header.blockCount + count - 1, &last)) return E_FAIL;
  // The blocks area is the tail of the file. Whole blocks past the header's count on a
  // database file are taken again: a dead writer's appends that never reached the header
  // (the header is what commits them), or room a writer grew the file by. Anything else
  // means the file changed behind us.
  auto fits = [&](UINT64 length) {
    return length == end || (Lasting() && length > end && (length - end) % m_header.blockLength == 0);
  };
  UINT64 length = FileLength();
  if (!fits(length) && m_lengthKnown) {
    m_lengthKnown = false;
    length = FileLength();
  }
  if (!fits(length)) return E_FAIL;
  const UINT64 needed = last + m_header.blockLength;
  // A scope's blocks start as dirty blocks of its transaction: their bytes go to the file
  // once, with the scope's other blocks. The file only has to hold them, which it does
  // for a run of appends at a time.
  if (forScope && length < needed && !GrowFile(end, needed)) return E_FAIL;
  const DWORD first = m_header.blockCount;
  auto forget = [&](DWORD upTo) {
    for (DWORD k = 0; k < upTo; ++k) ForgetBlock(first + k);
  };
  for (DWORD k = 0; k < count; ++k) {
    const DWORD block = first + k;
    ForgetBlock(block);
    blocks[k] = block;
    if (forScope && NewScopeBlock(block, link)) continue;
    // Otherwise the block goes to the file in one write: its header, then zeros.
    if (!RunBuffer(m_header.blockLength)) {
      forget(k);
      return E_OUTOFMEMORY;
    }
    std::memset(m_run.data(), 0, m_header.blockLength);
    EncodeBlockHeader(block, link, m_run.data());
    const UINT64 at = end + UINT64(k) * m_header.blockLength;
    m_unsynced = true;
    Bump();
    const bool written =
        SeekTo(m_stream.Get(), at) && m_stream->Write(m_run.data(), m_header.blockLength) == m_header.blockLength;
    Bump();
    if (!written) {
      m_lengthKnown = false;
      forget(k);
      // Past the count only a database file may hold whole blocks (taken again later).
      if (k > 0 && !Lasting()) m_stream->SetLength(length);
      return E_FAIL;
    }
    if (m_lengthKnown && m_fileLength < at + m_header.blockLength) m_fileLength = at + m_header.blockLength;
  }
  m_header.blockCount += count;
  Publish();
  const HRESULT hr = WriteHeader();
  if (FAILED(hr)) forget(count);  // not counted: nothing of them is written back
  return hr;
}

UINT64 CBlockStorage::FileLength() {
  if (m_lengthKnown) return m_fileLength;
  const UINT64 length = m_stream->GetLength();
  // Every change of a database file's length is announced by the word and made under the
  // file-wide lock, which the appends that use it hold.
  m_lengthKnown = Lasting() && m_fileWideDepth > 0;
  m_fileLength = length;
  return length;
}

bool CBlockStorage::GrowFile(UINT64 end, UINT64 needed) {
  const UINT64 run = static_cast<UINT64>(m_header.blockLength) * kGrowthBlocks;
  UINT64 target = end <= kMaxStreamOffset - run ? std::max(end + run, needed) : needed;
  m_unsynced = true;
  Bump();
  const bool grown = m_stream->SetLength(target) || (target != needed && m_stream->SetLength(target = needed));
  Bump();
  m_lengthKnown = grown && m_fileWideDepth > 0;
  m_fileLength = target;
  m_grewFile |= grown;
  return grown;
}

void CBlockStorage::TrimFile() {
  if (!m_grewFile || !Lasting()) return;
  if (FAILED(LockFileWide())) return;
  UINT64 end = 0;
  if (SUCCEEDED(RefreshHeader()) && BlockOffset(m_header.blockCount, &end)) {
    m_lengthKnown = false;
    if (FileLength() > end) {
      // Only room past the count goes: no block is counted there, and every writer
      // measures the file again once the word has moved.
      Bump();
      m_stream->SetLength(end);
      Bump();
      m_lengthKnown = false;
    }
    m_grewFile = false;
  }
  UnlockFileWide();
}

CBlockStorage::CachedBlock* CBlockStorage::NewScopeBlock(DWORD block, DWORD link) {
  Transaction* transaction = TakeTransaction();
  if (!transaction) return nullptr;
  try {
    transaction->fresh.insert(block);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  CachedBlock* slot = PlaceSlot(block);
  if (!slot) return nullptr;
  std::memset(slot->bytes, 0, slot->length);
  EncodeBlockHeader(block, link, slot->bytes);
  slot->dirty = true;
  slot->owner = transaction;
  ++transaction->dirty;
  ++m_dirty;
  Changed();
  return slot;
}

HRESULT CBlockStorage::TakeFromChain(DWORD* block) {
  assert(m_header.freeCount > 0);
  DWORD k = m_header.freeCount - 1;
  DWORD at = static_cast<DWORD>((4 * static_cast<UINT64>(k)) % DataSize());
  BYTE entry[4];
  if (ReadData(m_header.freeBlock, at, entry, 4) != 4) return E_FAIL;
  DWORD previousChainBlock = m_header.freeBlock;
  if (at == 0) {
    // The entry is the chain block itself: step back to the chain block before it.
    DWORD number = 0, link = 0;
    if (FAILED(ReadBlockHeader(m_header.freeBlock, &number, &link)) || number != m_header.freeBlock) return E_FAIL;
    previousChainBlock = link;
  }
  m_header.freeBlock = previousChainBlock;
  m_header.freeCount = k;
  HRESULT hr = WriteHeader();
  if (FAILED(hr)) return hr;
  *block = coding::GetU32(entry);
  return S_OK;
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
  CFileWideLock fileWide(static_cast<IBlockStorage*>(this));
  if (fileWide.Failed()) return E_FAIL;
  std::vector<DWORD> taken;
  HRESULT hr = [&]() -> HRESULT {
    try {
      taken.reserve(count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    HRESULT hr2 = RefreshHeader();
    if (FAILED(hr2)) return hr2;
    hr2 = CheckChainHeader();
    if (FAILED(hr2)) return hr2;
    // From the free chain first, one at a time; the rest appended at once.
    while (taken.size() < count && m_header.freeCount > 0) {
      DWORD block = 0;
      hr2 = TakeFromChain(&block);
      if (FAILED(hr2)) return hr2;
      if (block >= m_header.blockCount) return E_INVALIDARG;
      taken.push_back(block);  // counted as allocated from here on
      hr2 = WriteBlockHeader(block, link);
      if (FAILED(hr2)) return hr2;
    }
    if (taken.size() == count) return S_OK;
    const DWORD rest = count - static_cast<DWORD>(taken.size());
    taken.resize(count);
    hr2 = AppendBlocks(link, forScope, rest, taken.data() + (count - rest));
    if (FAILED(hr2)) taken.resize(count - rest);
    return hr2;
  }();
  ++m_generation;
  // A failure may leave the in-memory header ahead of the file.
  if (FAILED(hr)) DropCache();
  if (!taken.empty() && forScope) {
    if (Transaction* transaction = TakeTransaction()) {
      try {
        transaction->fresh.insert(taken.begin(), taken.end());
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

HRESULT CBlockStorage::AddChainEntry(DWORD block) {
  const DWORD perChainBlock = DataSize() / 4;
  assert(perChainBlock >= 2);
  DWORD k = m_header.freeCount;
  BYTE bytes[8];
  if (k % perChainBlock != 0) {
    coding::PutU32(bytes, block);
    if (WriteData(m_header.freeBlock, 4 * (k % perChainBlock), bytes, 4, true) != 4) return E_FAIL;
    m_header.freeCount = k + 1;
    return S_OK;
  }
  // Begin a new chain block, always appended: the chain being extended is not a source.
  DWORD chainBlock = 0;
  HRESULT hr = AppendBlocks(m_header.freeBlock, false, 1, &chainBlock);
  if (FAILED(hr)) return hr;
  coding::PutU32(bytes, chainBlock);
  coding::PutU32(bytes + 4, block);
  if (WriteData(chainBlock, 0, bytes, 8, true) != 8) return E_FAIL;
  m_header.freeBlock = chainBlock;
  m_header.freeCount = k + 2;
  return S_OK;
}

HRESULT CBlockStorage::FreeBlocks(const DWORD* blocks, DWORD count) {
  if (count > 0 && !blocks) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  if (count > 0 && Lasting() && CWriteBack::Holding()) {
    // Inside a scope: freed once the scope has committed (WriteBackTransaction).
    COperationScope operation;
    if (FAILED(RefreshHeader())) return E_FAIL;
    Transaction* transaction = TakeTransaction();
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
  if (count > 0 && Lasting() && m_fileWideDepth > 0) {
    // Inside a file-wide section: freed once the section has committed (UnlockFileWide).
    try {
      m_fileWideFrees.insert(m_fileWideFrees.end(), blocks, blocks + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  return FreeNow(blocks, count);
}

HRESULT CBlockStorage::FreeNow(const DWORD* blocks, DWORD count) {
  COperationScope operation;
  CFileWideLock fileWide(static_cast<IBlockStorage*>(this));
  if (fileWide.Failed()) return E_FAIL;
  HRESULT hr = [&]() -> HRESULT {
    HRESULT hr2 = RefreshHeader();
    if (FAILED(hr2)) return hr2;
    hr2 = CheckChainHeader();
    if (FAILED(hr2)) return hr2;

    // Refuse the whole call before changing anything: a number outside the blocks area or
    // given twice would put a block on the chain that is handed out twice.
    if (count > 0) {
      if (static_cast<UINT64>(m_header.freeCount) + 2 * static_cast<UINT64>(count) > std::numeric_limits<DWORD>::max())
        return E_FAIL;
      std::vector<DWORD> copy;
      copy.reserve(count);
      for (DWORD i = 0; i < count; ++i) {
        if (blocks[i] >= m_header.blockCount) return E_INVALIDARG;
        copy.push_back(blocks[i]);
      }
      std::sort(copy.begin(), copy.end());
      if (std::adjacent_find(copy.begin(), copy.end()) != copy.end()) return E_INVALIDARG;
    }

    // A freed block may be handed out to another process at once: what this one held
    // back for it goes to the file first.
    for (DWORD i = 0; i < count; ++i) {
      hr2 = WriteBackBlock(blocks[i]);
      if (FAILED(hr2)) return hr2;
    }
    for (DWORD i = 0; i < count; ++i) {
      hr2 = AddChainEntry(blocks[i]);
      if (FAILED(hr2)) return hr2;
    }
    return WriteHeader();
  }();
  ++m_generation;
  // The entries are counted in memory before the header is written.
  if (FAILED(hr)) DropCache();
  return hr;
}

DWORD CBlockStorage::GetBlockDataSize() { return m_publishedDataSize.load(std::memory_order_relaxed); }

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
  const DWORD done = SUCCEEDED(RefreshHeader()) ? WriteData(block, offset, buffer, count) : 0;
  if (done != count) DropCache();
  return done;
}

DWORD CBlockStorage::WriteBlockStamped(DWORD block, DWORD offset, const void* buffer, DWORD count, UINT64* stamp) {
  platform::AutoLock lock(m_cs);
  const DWORD done = WriteBlock(block, offset, buffer, count);
  const CachedBlock* cached = done == count && Lasting() ? FindSlot(block) : nullptr;
  *stamp = cached ? cached->stamp : 0;
  return done;
}

DWORD CBlockStorage::GetBlockCount() { return m_publishedBlockCount.load(std::memory_order_relaxed); }

void CBlockStorage::Publish() {
  m_publishedDataSize.store(m_header.blockLength >= kBlockHeaderSize ? DataSize() : 0, std::memory_order_relaxed);
  m_publishedBlockCount.store(m_header.blockCount, std::memory_order_relaxed);
}

HRESULT CBlockStorage::Reload() { return S_OK; }

HRESULT CBlockStorage::Flush() {
  if (Lasting()) {
    // The scope's commit reaches the disk: at the scope's end when one is held, else now.
    CWriteBack::MarkDurable();
    if (CWriteBack::InLockScope()) {
      CWriteBack::Defer(this);
      return S_OK;
    }
  }
  // What the thread holds back elsewhere (a table's header) lands in these blocks first;
  // on a database file that commits the thread's transaction (other threads' scopes stay
  // open).
  CWriteBack::Run();
  platform::AutoLock lock(m_cs);
  if (!m_stream) return E_FAIL;
  const HRESULT written = Lasting() ? S_OK : WriteBackLocked();
  // The layers above flush one after another; what this storage wrote is synced once.
  if (!m_unsynced && Lasting()) return written;
  if (!m_stream->Flush()) return E_FAIL;
  m_unsynced = false;
  return written;
}

UINT64 CBlockStorage::GetBlockStamp(DWORD block) {
  platform::AutoLock lock(m_cs);
  if (!Lasting() || FAILED(RefreshHeader()) || block >= m_header.blockCount) return 0;
  UINT64 at = 0;
  if (!BlockOffset(block, &at)) return 0;
  const CachedBlock* cached = CachedSlot(block, at);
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
  if (Lasting()) CheckWord();
  return Lasting() ? m_generation : 0;
}

UINT64 CBlockStorage::GetChangeToken() {
  if (!m_word) return 0;
  // The count first: a change after it shows as another count next time.
  const uint64_t token = m_token.load(std::memory_order_acquire);
  if (m_word->Load() != m_seenShared.load(std::memory_order_acquire)) return 0;
  return token;
}

HRESULT CBlockStorage::LockFileWide() {
  m_cs.Enter();
  if (m_fileWideDepth++ == 0) {
    if (m_fd >= 0 && !platform::LockFileWide(m_fd)) {
      --m_fileWideDepth;
      m_cs.Leave();
      return E_FAIL;
    }
    CWriteBack::EnterFileWide();
    if (m_fd >= 0) {
      // What was cached may be older than the last holder's changes.
      CheckWord();
      // A section counted open while nobody else can hold one: its writer died in it.
      if (m_word->Load(kSlotFileWideOpened) != m_word->Load(kSlotFileWideClosed)) RecoverLocked();
    }
  }
  return S_OK;
}

void CBlockStorage::UnlockFileWide() {
  assert(m_fileWideDepth > 0);
  if (m_fileWideDepth == 1 && m_fd >= 0) {
    if (FAILED(CommitFileWide())) {
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: the file-wide journal was not committed\r\n");
      m_fileWideFrees.clear();  // a rollback may still undo the section: nothing of it is freed
    }
    // What the section freed, once it has committed; a writer that dies first leaves it allocated.
    std::vector<DWORD> frees = std::move(m_fileWideFrees);
    m_fileWideFrees.clear();
    if (!frees.empty() && FAILED(FreeNow(frees.data(), static_cast<DWORD>(frees.size()))))
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"CBlockStorage: %u blocks were not freed\r\n", DWORD(frees.size()));
  }
  if (--m_fileWideDepth == 0) {
    if (m_fd >= 0) platform::UnlockFileWide(m_fd);
    CWriteBack::LeaveFileWide();
  }
  m_cs.Leave();
}

CFileWideLock::CFileWideLock(IUnknown* storage) {
  if (!storage || FAILED(storage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_cache.Put())))) return;
  if (FAILED(m_cache->LockFileWide())) {
    m_cache = nullptr;
    m_failed = true;
  }
}

CFileWideLock::~CFileWideLock() {
  if (m_cache) m_cache->UnlockFileWide();
}
