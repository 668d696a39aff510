#include "storage/engine/blocks/block_allocator.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "storage/engine/base/coding.h"

HRESULT CBlockAllocator::ReadHeader() {
  m_lock.AssertHeld();
  if (!m_file.Stream()) return E_FAIL;
  BYTE bytes[BlockStorageHeader::kSize];
  if (!m_file.Read(m_headerOffset, bytes, BlockStorageHeader::kSize)) return E_FAIL;
  if (!m_header.Decode(bytes)) return E_FAIL;
  Publish();
  return S_OK;
}

HRESULT CBlockAllocator::WriteHeader() {
  m_lock.AssertHeld();
  assert(m_file.Stream());
  BYTE bytes[BlockStorageHeader::kSize];
  m_header.Encode(bytes);
  return m_file.WriteThrough(m_headerOffset, bytes, BlockStorageHeader::kSize) ? S_OK : E_FAIL;
}

void CBlockAllocator::Publish() {
  m_lock.AssertHeld();
  m_publishedDataSize.store(m_header.blockLength >= BlockStorageHeader::kBlockHeaderSize ? m_header.DataSize() : 0,
                            std::memory_order_relaxed);
  m_publishedBlockCount.store(m_header.blockCount, std::memory_order_relaxed);
}

HRESULT CBlockAllocator::WriteBlockHeader(DWORD block, DWORD link) {
  UINT64 at = 0;
  if (!m_header.BlockOffset(block, &at)) return E_FAIL;
  BYTE bytes[BlockStorageHeader::kBlockHeaderSize];
  EncodeBlockHeader(block, link, bytes);
  if (!m_file.WriteThrough(at, bytes, BlockStorageHeader::kBlockHeaderSize)) {
    m_cache.Forget(block);
    return E_FAIL;
  }
  m_cache.Update(block, 0, bytes, BlockStorageHeader::kBlockHeaderSize);
  m_file.Changed();
  return S_OK;
}

HRESULT CBlockAllocator::ReadBlockHeader(DWORD block, DWORD* number, DWORD* link) {
  m_lock.AssertHeld();
  UINT64 at = 0;
  if (!m_header.BlockOffset(block, &at)) return E_FAIL;
  BYTE bytes[BlockStorageHeader::kBlockHeaderSize];
  if (const CachedBlock* cached =
          block < m_header.blockCount ? m_cache.Load(block, at, m_header.blockLength) : nullptr) {
    std::memcpy(bytes, cached->bytes, BlockStorageHeader::kBlockHeaderSize);
  } else if (!m_file.Read(at, bytes, BlockStorageHeader::kBlockHeaderSize)) {
    return E_FAIL;
  }
  DecodeBlockHeader(bytes, number, link);
  return S_OK;
}

HRESULT CBlockAllocator::Allocate(DWORD link, bool forScope, DWORD count, std::vector<DWORD>* taken) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
  // From the free chain first, one at a time; the rest appended at once.
  while (taken->size() < count && m_header.freeCount > 0) {
    DWORD block = 0;
    HRESULT hr = TakeFromChain(&block);
    if (FAILED(hr)) return hr;
    if (block >= m_header.blockCount) return E_INVALIDARG;
    taken->push_back(block);  // counted as allocated from here on
    hr = WriteBlockHeader(block, link);
    if (FAILED(hr)) return hr;
  }
  if (taken->size() == count) return S_OK;
  const DWORD rest = count - static_cast<DWORD>(taken->size());
  taken->resize(count);
  const HRESULT hr = AppendBlocks(link, forScope, rest, taken->data() + (count - rest));
  if (FAILED(hr)) taken->resize(count - rest);
  return hr;
}

HRESULT CBlockAllocator::Free(const DWORD* blocks, DWORD count) {
  m_lock.AssertHeld();
  assert(m_file.WideDepth() > 0);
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
    const HRESULT hr = m_writeBack.WriteBackBlock(blocks[i]);
    if (FAILED(hr)) return hr;
  }
  for (DWORD i = 0; i < count; ++i) {
    const HRESULT hr = AddChainEntry(blocks[i]);
    if (FAILED(hr)) return hr;
  }
  return WriteHeader();
}

HRESULT CBlockAllocator::TakeFromChain(DWORD* block) {
  assert(m_header.freeCount > 0);
  DWORD k = m_header.freeCount - 1;
  DWORD at = static_cast<DWORD>((4 * static_cast<UINT64>(k)) % m_header.DataSize());
  BYTE entry[4];
  if (m_data.ReadData(m_header.freeBlock, at, entry, 4) != 4) return E_FAIL;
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

HRESULT CBlockAllocator::AddChainEntry(DWORD block) {
  const DWORD perChainBlock = m_header.DataSize() / 4;
  assert(perChainBlock >= 2);
  DWORD k = m_header.freeCount;
  BYTE bytes[8];
  if (k % perChainBlock != 0) {
    coding::PutU32(bytes, block);
    if (m_data.WriteData(m_header.freeBlock, 4 * (k % perChainBlock), bytes, 4, true) != 4) return E_FAIL;
    m_header.freeCount = k + 1;
    return S_OK;
  }
  // Begin a new chain block, always appended: the chain being extended is not a source.
  DWORD chainBlock = 0;
  HRESULT hr = AppendBlocks(m_header.freeBlock, false, 1, &chainBlock);
  if (FAILED(hr)) return hr;
  coding::PutU32(bytes, chainBlock);
  coding::PutU32(bytes + 4, block);
  if (m_data.WriteData(chainBlock, 0, bytes, 8, true) != 8) return E_FAIL;
  m_header.freeBlock = chainBlock;
  m_header.freeCount = k + 2;
  return S_OK;
}

HRESULT CBlockAllocator::AppendBlocks(DWORD link, bool forScope, DWORD count, DWORD* blocks) {
  const DWORD blockLength = m_header.blockLength;
  if (count == 0 || count > std::numeric_limits<DWORD>::max() - m_header.blockCount) return E_FAIL;
  UINT64 end = 0, last = 0;
  if (!m_header.BlockOffset(m_header.blockCount, &end) || !m_header.BlockOffset(m_header.blockCount + count - 1, &last))
    return E_FAIL;
  // The blocks area is the tail of the file. Whole blocks past the header's count on a
  // database file are taken again: a dead writer's appends that never reached the header
  // (the header is what commits them), or room a writer grew the file by. Anything else
  // means the file changed behind us.
  auto fits = [&](UINT64 length) {
    return length == end || (m_file.Lasting() && length > end && (length - end) % blockLength == 0);
  };
  UINT64 length = m_file.Length();
  if (!fits(length) && m_file.LengthKnown()) {
    m_file.ForgetLength();
    length = m_file.Length();
  }
  if (!fits(length)) return E_FAIL;
  const UINT64 needed = last + blockLength;
  // A scope's blocks start as dirty blocks of its transaction: their bytes go to the file
  // once, with the scope's other blocks. The file only has to hold them, which it does
  // for a run of appends at a time.
  if (forScope && length < needed && !m_file.Grow(end, needed, static_cast<UINT64>(blockLength) * kGrowthBlocks))
    return E_FAIL;
  const DWORD first = m_header.blockCount;
  auto forget = [&](DWORD upTo) {
    for (DWORD k = 0; k < upTo; ++k) m_cache.Forget(first + k);
  };
  for (DWORD k = 0; k < count; ++k) {
    const DWORD block = first + k;
    m_cache.Forget(block);
    blocks[k] = block;
    if (forScope && m_writeBack.NewScopeBlock(block, link)) continue;
    // Otherwise the block goes to the file in one write: its header, then zeros.
    BYTE* run = m_file.RunBuffer(blockLength);
    if (!run) {
      forget(k);
      return E_OUTOFMEMORY;
    }
    std::memset(run, 0, blockLength);
    EncodeBlockHeader(block, link, run);
    const UINT64 at = end + UINT64(k) * blockLength;
    if (m_file.WriteAt(at, run, blockLength) != blockLength) {
      m_file.ForgetLength();
      forget(k);
      // Past the count only a database file may hold whole blocks (taken again later).
      if (k > 0 && !m_file.Lasting()) m_file.Stream()->SetLength(length);
      return E_FAIL;
    }
    m_file.Reached(at + blockLength);
  }
  m_header.blockCount += count;
  Publish();
  const HRESULT hr = WriteHeader();
  if (FAILED(hr)) forget(count);  // not counted: nothing of them is written back
  return hr;
}
