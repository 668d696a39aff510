#include "storage/engine/block_storage.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "storage/engine/coding.h"
#include "storage/engine/operation_scope.h"

namespace {

constexpr UINT64 kMaxStreamOffset = static_cast<UINT64>(std::numeric_limits<int64_t>::max());

// Header field offsets inside the 24-byte block-storage header.
constexpr DWORD kAreaStartAt = 0;
constexpr DWORD kBlockLengthAt = 8;
constexpr DWORD kFreeCountAt = 12;
constexpr DWORD kFreeBlockAt = 16;
constexpr DWORD kBlockCountAt = 20;

const BYTE kZeros[4096] = {};

// Writes `count` zero bytes at the stream position; false when short.
bool WriteZeros(IBasicStream* stream, UINT64 count) {
  while (count > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<UINT64>(count, sizeof(kZeros)));
    if (stream->Write(kZeros, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

bool SeekTo(IBasicStream* stream, UINT64 offset) {
  return offset <= kMaxStreamOffset && stream->Seek(static_cast<int64_t>(offset), STREAM_SEEK_BEGIN) == 1;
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

HRESULT CBlockStorage::QueryInterface(REFIID iid, void** out) {
  if (iid == IID_IEventDispatcher) {  // answered by the embedded dispatcher, which shares the storage's count
    return platform::AnswerQueryInterface<IEventDispatcher>(this, iid, out, {IID_IEventDispatcher});
  }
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

HRESULT CBlockStorage::InitData(IBasicStream* stream, DWORD headerOffset) {
  if (!stream) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  m_stream = nullptr;
  if (HRESULT hr = m_dispatcher.InitEventDispatcher(u"BlockStorageEventDispatcher"); FAILED(hr)) return hr;
  m_stream = platform::ComPtr<IBasicStream>(stream);
  m_headerOffset = headerOffset;
  DropCache();
  m_cacheOperation = 0;
  return ReadHeader();
}

HRESULT CBlockStorage::RefreshHeader() {
  const uint64_t operation = COperationScope::Current();
  if (operation != m_cacheOperation) {
    DropCache();
    m_cacheOperation = operation;
  }
  if (m_headerCached) return S_OK;
  HRESULT hr = ReadHeader();
  m_headerCached = SUCCEEDED(hr) && operation != 0;
  return hr;
}

void CBlockStorage::DropCache() {
  m_headerCached = false;
  for (CachedBlock& slot : m_cache) slot.valid = false;
}

const BYTE* CBlockStorage::CachedBlockBytes(DWORD block, UINT64 at) {
  if (m_cacheOperation == 0) return nullptr;
  for (CachedBlock& slot : m_cache) {
    if (slot.valid && slot.block == block) return slot.bytes.get();
  }
  CachedBlock* free = nullptr;
  for (CachedBlock& slot : m_cache) {
    if (!slot.valid) {
      free = &slot;
      break;
    }
  }
  if (!free) {
    free = &m_cache[m_nextSlot];
    m_nextSlot = (m_nextSlot + 1) % m_cache.size();
  }
  free->valid = false;
  if (!free->bytes || free->length != m_header.blockLength) {
    free->bytes.reset(new (std::nothrow) BYTE[m_header.blockLength]);
    free->length = free->bytes ? m_header.blockLength : 0;
    if (!free->bytes) return nullptr;
  }
  if (!SeekTo(m_stream.Get(), at) || m_stream->Read(free->bytes.get(), free->length) != free->length) return nullptr;
  free->block = block;
  free->valid = true;
  return free->bytes.get();
}

void CBlockStorage::UpdateCache(DWORD block, DWORD offset, const void* bytes, DWORD count) {
  for (CachedBlock& slot : m_cache) {
    if (slot.valid && slot.block == block) {
      assert(static_cast<UINT64>(offset) + count <= slot.length);
      std::memcpy(slot.bytes.get() + offset, bytes, count);
    }
  }
}

void CBlockStorage::ForgetBlock(DWORD block) {
  for (CachedBlock& slot : m_cache) {
    if (slot.block == block) slot.valid = false;
  }
}

HRESULT CBlockStorage::ReadHeader() {
  if (!m_stream) return E_FAIL;
  BYTE bytes[kHeaderSize];
  if (m_stream->Seek(m_headerOffset, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  if (m_stream->Read(bytes, kHeaderSize) != kHeaderSize) return E_FAIL;
  Header header;
  header.areaStart = coding::GetU64(bytes + kAreaStartAt);
  header.blockLength = coding::GetU32(bytes + kBlockLengthAt);
  header.freeCount = coding::GetU32(bytes + kFreeCountAt);
  header.freeBlock = coding::GetU32(bytes + kFreeBlockAt);
  header.blockCount = coding::GetU32(bytes + kBlockCountAt);
  if (header.blockLength % 4 != 0 || header.blockLength < kMinBlockLength || header.blockLength > kMaxBlockLength)
    return E_FAIL;
  m_header = header;
  return S_OK;
}

HRESULT CBlockStorage::WriteHeader() {
  assert(m_stream);
  BYTE bytes[kHeaderSize];
  coding::PutU64(bytes + kAreaStartAt, m_header.areaStart);
  coding::PutU32(bytes + kBlockLengthAt, m_header.blockLength);
  coding::PutU32(bytes + kFreeCountAt, m_header.freeCount);
  coding::PutU32(bytes + kFreeBlockAt, m_header.freeBlock);
  coding::PutU32(bytes + kBlockCountAt, m_header.blockCount);
  if (m_stream->Seek(m_headerOffset, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  if (m_stream->Write(bytes, kHeaderSize) != kHeaderSize) return E_FAIL;
  return S_OK;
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
  if (const BYTE* cached = CachedBlockBytes(block, at)) {
    std::memcpy(buffer, cached + kBlockHeaderSize + offset, count);
    return count;
  }
  if (!SeekTo(m_stream.Get(), at + kBlockHeaderSize + offset)) return 0;
  return m_stream->Read(buffer, count);
}

DWORD CBlockStorage::WriteData(DWORD block, DWORD offset, const void* buffer, DWORD count) {
  UINT64 at = 0;
  if (!buffer || count == 0 || block >= m_header.blockCount) return 0;
  if (static_cast<UINT64>(offset) + count > DataSize() || !BlockOffset(block, &at)) return 0;
  if (!SeekTo(m_stream.Get(), at + kBlockHeaderSize + offset)) return 0;
  const DWORD written = m_stream->Write(buffer, count);
  if (written == count)
    UpdateCache(block, kBlockHeaderSize + offset, buffer, count);
  else
    ForgetBlock(block);  // the file holds an unknown mix of old and new bytes
  return written;
}

HRESULT CBlockStorage::WriteBlockHeader(DWORD block, DWORD link) {
  UINT64 at = 0;
  if (!BlockOffset(block, &at) || !SeekTo(m_stream.Get(), at)) return E_FAIL;
  BYTE bytes[kBlockHeaderSize];
  coding::PutU32(bytes + 0, block);
  coding::PutU32(bytes + 4, 0xFFFFFFFF);
  coding::PutU32(bytes + 8, link);
  coding::PutU32(bytes + 12, 0);
  if (m_stream->Write(bytes, kBlockHeaderSize) != kBlockHeaderSize) {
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
  if (const BYTE* cached = block < m_header.blockCount ? CachedBlockBytes(block, at) : nullptr) {
    std::memcpy(bytes, cached, kBlockHeaderSize);
  } else if (!SeekTo(m_stream.Get(), at) || m_stream->Read(bytes, kBlockHeaderSize) != kBlockHeaderSize) {
    return E_FAIL;
  }
  *number = coding::GetU32(bytes + 0);
  *link = coding::GetU32(bytes + 8);
  return S_OK;
}

HRESULT CBlockStorage::AppendBlock(DWORD* block) {
  if (m_header.blockCount == std::numeric_limits<DWORD>::max()) return E_FAIL;
  UINT64 end = 0;
  if (!BlockOffset(m_header.blockCount, &end)) return E_FAIL;
  // The blocks area is the tail of the file; anything else means the file changed behind us.
  if (m_stream->GetLength() != end) return E_FAIL;
  ForgetBlock(m_header.blockCount);
  if (!SeekTo(m_stream.Get(), end)) return E_FAIL;
  if (!WriteZeros(m_stream.Get(), m_header.blockLength)) return E_FAIL;
  *block = m_header.blockCount;
  ++m_header.blockCount;
  return WriteHeader();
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
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = [&]() -> HRESULT {
    HRESULT hr2 = RefreshHeader();
    if (FAILED(hr2)) return hr2;
    hr2 = CheckChainHeader();
    if (FAILED(hr2)) return hr2;
    DWORD taken = 0;
    hr2 = m_header.freeCount > 0 ? TakeFromChain(&taken) : AppendBlock(&taken);
    if (FAILED(hr2)) return hr2;
    if (taken >= m_header.blockCount) return E_INVALIDARG;
    hr2 = WriteBlockHeader(taken, link);
    if (FAILED(hr2)) return hr2;
    *block = taken;
    return S_OK;
  }();
  // A failure may leave the in-memory header ahead of the file.
  if (FAILED(hr)) DropCache();
  return hr;
}

HRESULT CBlockStorage::AddChainEntry(DWORD block) {
  const DWORD perChainBlock = DataSize() / 4;
  assert(perChainBlock >= 2);
  DWORD k = m_header.freeCount;
  BYTE bytes[8];
  if (k % perChainBlock != 0) {
    coding::PutU32(bytes, block);
    if (WriteData(m_header.freeBlock, 4 * (k % perChainBlock), bytes, 4) != 4) return E_FAIL;
    m_header.freeCount = k + 1;
    return S_OK;
  }
  // Begin a new chain block, always appended: the chain being extended is not a source.
  DWORD chainBlock = 0;
  HRESULT hr = AppendBlock(&chainBlock);
  if (FAILED(hr)) return hr;
  hr = WriteBlockHeader(chainBlock, m_header.freeBlock);
  if (FAILED(hr)) return hr;
  coding::PutU32(bytes, chainBlock);
  coding::PutU32(bytes + 4, block);
  if (WriteData(chainBlock, 0, bytes, 8) != 8) return E_FAIL;
  m_header.freeBlock = chainBlock;
  m_header.freeCount = k + 2;
  return S_OK;
}

HRESULT CBlockStorage::FreeBlocks(const DWORD* blocks, DWORD count) {
  if (count > 0 && !blocks) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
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

    for (DWORD i = 0; i < count; ++i) {
      hr2 = AddChainEntry(blocks[i]);
      if (FAILED(hr2)) return hr2;
    }
    return WriteHeader();
  }();
  // The entries are counted in memory before the header is written.
  if (FAILED(hr)) DropCache();
  return hr;
}

DWORD CBlockStorage::GetBlockDataSize() {
  platform::AutoLock lock(m_cs);
  return m_header.blockLength >= kBlockHeaderSize ? DataSize() : 0;
}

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

DWORD CBlockStorage::GetBlockCount() {
  platform::AutoLock lock(m_cs);
  return m_header.blockCount;
}

HRESULT CBlockStorage::Reload() { return S_OK; }

HRESULT CBlockStorage::Flush() {
  platform::AutoLock lock(m_cs);
  if (!m_stream) return E_FAIL;
  return m_stream->Flush() ? S_OK : E_FAIL;
}
