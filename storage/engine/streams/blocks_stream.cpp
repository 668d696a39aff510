/*
 * Stores a byte stream in the blocks of an IBlockStorage: the head block holds the 8-byte length
 * at offset 0, and a CBPlusTreeBlocks index rooted at that head maps each block ordinal (position
 * / block data size) to a storage block. Reads and writes go through Transfer, which splits a run
 * at block boundaries and finds each ordinal's block with LookUpBlock, first in per-page memo
 * arrays and then in the index. The length is cached in m_cbLength and rechecked by RefreshLength
 * through operation scope, change token and head-block stamp, cheapest first. When the storage
 * offers a block cache, a growth's new length can be held in a record shared by this process's
 * objects on the same head block and written once by WriteBack. Resize keeps the order: blocks are
 * given or taken back first, then the length is written or held.
 */
#include "storage/engine/streams/blocks_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"

using platform::ComPtr;

namespace {

// Marks a memo slot with no known block. An entry equal to this value reads as unknown and is
// looked up in the index again.
constexpr DWORD kUnknownBlock = 0xFFFFFFFF;
constexpr DWORD LENGTH_OFFSET = 0;
constexpr DWORD LENGTH_SIZE = 8;

// Rounds up. A length of 5000 with 4096-byte blocks needs 2 blocks; a length of 0 needs none. The
// caller must pass a nonzero block size.
uint64_t BlocksFor(uint64_t length, DWORD blockSize) { return (length + blockSize - 1) / blockSize; }

// EnumKeys callback that appends each 4-byte index value to the vector passed as context. Null or
// wrongly sized values are skipped, and every entry returns 1.
LONG CollectBlock(void* context, IKey*, void* value, DWORD size) {
  if (!value || size != sizeof(DWORD)) return 1;
  DWORD block = 0;
  std::memcpy(&block, value, sizeof(block));
  static_cast<std::vector<DWORD>*>(context)->push_back(block);
  return 1;
}

}  // namespace

CBlocksStream::~CBlocksStream() = default;

// Every cached field is reset before the new head is attached. Without a block cache there is no
// memo, no shared hold and no stamps. m_pIndex is set only on success, so methods that check it
// refuse to work until InitData succeeds.
HRESULT CBlocksStream::InitData(DWORD headBlock, DWORD flags, IBlockStorage* blockStorage) {
  if (!blockStorage) return E_INVALIDARG;
  COperationScope operation;
  m_pIndex = nullptr;
  m_pBlockStorage = ComPtr<IBlockStorage>(blockStorage);
  m_dwHeadBlock = headBlock;
  m_dwFlags = flags;
  m_qwPosition = 0;
  m_pCache = nullptr;
  m_hold = nullptr;
  Forget();
  blockStorage->QueryInterface(IID_IBlockCache, reinterpret_cast<void**>(m_pCache.Put()));
  if (m_pCache) {
    // The generation seen now lets RefreshLength notice later changes made by other objects on the
    // same head.
    m_hold = m_pCache->ShareStreamLength(headBlock);
    if (m_hold) m_qwHoldSeen = m_hold->generation.load(std::memory_order_acquire);
  }
  if (!RefreshLength()) return E_FAIL;
  auto index = ComPtr<CBPlusTreeBlocks>::Attach(new (std::nothrow) CBPlusTreeBlocks);
  if (!index) return E_OUTOFMEMORY;
  HRESULT hr = index->InitData(blockStorage, headBlock);
  if (FAILED(hr)) return hr;
  m_pIndex = std::move(index);
  return S_OK;
}

// Tries the cheap checks first and reads the head block only when none of them vouches for the
// cached length. A failed read or a failed bound check leaves m_cbLength as it was, with the
// stamps forgotten.
bool CBlocksStream::RefreshLength() {
  if (!m_pBlockStorage) return false;
  if (m_hold) {
    // Another object of this process changed the length: what this one knew is old.
    const uint64_t generation = m_hold->generation.load(std::memory_order_acquire);
    if (generation != m_qwHoldSeen) {
      Forget();
      m_qwHoldSeen = generation;
    }
    // A growth held back is newer than the head block: nobody else writes the stream meanwhile.
    if (m_hold->held.load(std::memory_order_acquire)) {
      m_cbLength = m_hold->length.load(std::memory_order_acquire);
      if (m_qwPosition > m_cbLength) m_qwPosition = m_cbLength;
      return true;
    }
  }
  // What the operation has read stays true until it ends.
  const uint64_t operation = COperationScope::Current();
  // A nonzero operation id equal to the one of the last successful check means this scope has
  // already validated the length.
  if (m_qwStamp != 0 && operation != 0 && operation == m_qwCheckedIn) return true;
  // Nothing of the file changed for this process since the stamp was checked: no lock.
  const UINT64 token = m_pCache ? m_pCache->GetChangeToken() : 0;
  if (m_qwStamp != 0 && token != 0 && token == m_qwToken) {
    m_qwCheckedIn = operation;
    return true;
  }
  // Taken before the read: a change after it shows as another stamp next time.
  const UINT64 stamp = m_pCache ? m_pCache->GetBlockStamp(m_dwHeadBlock) : 0;
  // The head block's stamp is unchanged, so the length on disk is what was read before. The token
  // is remembered so the next check can skip the stamp.
  if (stamp != 0 && stamp == m_qwStamp) {
    m_qwCheckedIn = operation;
    m_qwToken = token;
    return true;
  }
  // The block map may have changed along with the length, so the memo goes too.
  Forget();
  BYTE raw[LENGTH_SIZE];
  if (m_pBlockStorage->ReadBlock(m_dwHeadBlock, LENGTH_OFFSET, raw, LENGTH_SIZE) != LENGTH_SIZE) return false;
  const uint64_t length = coding::GetU64(raw);
  // A stream cannot hold more blocks than the file, nor ordinals beyond 32 bits.
  const DWORD blockSize = m_pBlockStorage->GetBlockDataSize();
  if (blockSize == 0) return false;
  // For example, a length of 10000 with 4096-byte blocks needs 3 blocks; if the file holds fewer,
  // the header is rejected.
  const uint64_t blocks = BlocksFor(length, blockSize);
  if (blocks > m_pBlockStorage->GetBlockCount()) return false;
  m_cbLength = length;
  if (m_qwPosition > m_cbLength) m_qwPosition = m_cbLength;
  m_qwStamp = stamp;
  m_qwToken = token;
  m_qwCheckedIn = operation;
  return true;
}

// The token is zeroed so the next RefreshLength falls through to the stamp check rather than
// trusting a token taken before this write. A stamp of 0 turns off both fast paths.
void CBlocksStream::Restamp(UINT64 stamp) {
  m_qwStamp = stamp;
  m_qwToken = 0;
}

UINT64 CBlocksStream::GetChangeToken() { return m_pCache ? m_pCache->GetChangeToken() : 0; }

// The fast paths in RefreshLength all require a nonzero m_qwStamp, so this forces the next check
// to read the head block again.
void CBlocksStream::Forget() {
  m_qwStamp = 0;
  m_qwToken = 0;
  m_qwCheckedIn = 0;
  m_blockPages.clear();
}

// Memo pages are allocated on first use and only when a block cache exists. An allocation failure
// just leaves the ordinal unremembered, so later look-ups go to the index.
void CBlocksStream::RememberBlock(DWORD ordinal, DWORD block) {
  if (!m_pCache) return;
  const size_t page = ordinal / kMapPage;
  if (page >= m_blockPages.size() || !m_blockPages[page]) {
    if (ordinal > m_pBlockStorage->GetBlockCount()) return;  // not a stream of this file
    try {
      if (page >= m_blockPages.size()) m_blockPages.resize(page + 1);
      m_blockPages[page].reset(new DWORD[kMapPage]);
    } catch (const std::bad_alloc&) {
      return;
    }
    std::fill_n(m_blockPages[page].get(), kMapPage, kUnknownBlock);
  }
  m_blockPages[page][ordinal % kMapPage] = block;
}

// Marks every slot from `ordinal` to the end of its page as unknown and drops all later pages. For
// ordinal 2*kMapPage+5, page 2 keeps slots 0..4 and pages 3 and up are freed.
void CBlocksStream::ForgetFrom(uint64_t ordinal) {
  const uint64_t page = ordinal / kMapPage;
  if (page >= m_blockPages.size()) return;
  if (DWORD* blocks = m_blockPages[page].get())
    std::fill(blocks + ordinal % kMapPage, blocks + kMapPage, kUnknownBlock);
  m_blockPages.resize(static_cast<size_t>(page) + 1);
}

// Through the cache the write returns the head block's new stamp. Without the cache *stamp stays
// 0, which keeps RefreshLength on the slow path.
bool CBlocksStream::WriteLength(uint64_t length, UINT64* stamp) {
  BYTE raw[LENGTH_SIZE];
  coding::PutU64(raw, length);
  *stamp = 0;
  if (m_pCache) return m_pCache->WriteBlockStamped(m_dwHeadBlock, LENGTH_OFFSET, raw, LENGTH_SIZE, stamp) == LENGTH_SIZE;
  return m_pBlockStorage->WriteBlock(m_dwHeadBlock, LENGTH_OFFSET, raw, LENGTH_SIZE) == LENGTH_SIZE;
}

// Holds only when there is a shared record, the stream is not being deleted and
// CWriteBack::Holding() allows it. The length is stored before the held flag, so a reader that
// sees held also sees this length. This object records its own generation bump so its own view
// stays current, and Defer queues it for WriteBack.
bool CBlocksStream::HoldLength(uint64_t length) {
  if (!m_hold || (m_dwFlags & BLOCKS_STREAM_DELETING) || !CWriteBack::Holding()) return false;
  m_hold->length.store(length, std::memory_order_release);
  m_hold->held.store(true, std::memory_order_release);
  m_qwHoldSeen = m_hold->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  m_cbLength = length;
  CWriteBack::Defer(this);
  return true;
}

// Bumping the generation makes other objects on this head forget their memo and stamp at their
// next RefreshLength.
void CBlocksStream::EndHold(uint64_t length) {
  if (!m_hold) return;
  m_hold->length.store(length, std::memory_order_release);
  m_hold->held.store(false, std::memory_order_release);
  m_qwHoldSeen = m_hold->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Writes a held length to the head block under the cache's stack lock, and does nothing if the
// hold already ended. If the generation is still this object's own last bump, its memo is valid
// and it takes the new stamp; otherwise it forgets everything.
HRESULT CBlocksStream::WriteBack() {
  if (!m_hold || !m_pBlockStorage) return S_OK;
  COperationScope operation;
  CStackLock stack(m_pCache.Get());
  if (!m_hold->held.load(std::memory_order_acquire)) return S_OK;
  // Another object may have grown the stream since this one did: its blocks are not known here.
  const bool current = m_hold->generation.load(std::memory_order_acquire) == m_qwHoldSeen;
  const uint64_t length = m_hold->length.load(std::memory_order_acquire);
  UINT64 stamp = 0;
  if (!WriteLength(length, &stamp)) return E_FAIL;  // still held: the next write-back tries again
  EndHold(length);
  m_cbLength = length;
  if (m_qwPosition > m_cbLength) m_qwPosition = m_cbLength;
  if (current) Restamp(stamp);
  else Forget();
  return S_OK;
}

// Misses in the memo go to FindUInt, which passes the whole leaf to `remember` only when a cache
// exists, since RememberBlock ignores it otherwise. S_FALSE means the ordinal has no block. Any
// other failure falls back to the generic LookUp, which must return exactly 4 bytes.
bool CBlocksStream::LookUpBlock(DWORD ordinal, DWORD* block) {
  const size_t page = ordinal / kMapPage;
  if (page < m_blockPages.size() && m_blockPages[page] && m_blockPages[page][ordinal % kMapPage] != kUnknownBlock) {
    *block = m_blockPages[page][ordinal % kMapPage];
    return true;
  }
  // Straight from the index blocks' bytes, remembering the whole leaf it reads, whose
  // ordinals are the neighbours of this one; a tree that does not read as expected is left
  // to the tree's own look-up.
  auto remember = [](void* self, DWORD key, DWORD value) {
    static_cast<CBlocksStream*>(self)->RememberBlock(key, value);
  };
  const HRESULT found = m_pIndex->FindUInt(ordinal, block, m_pCache ? +remember : nullptr, this);
  if (found == S_FALSE) return false;
  if (FAILED(found)) {
    CUINTKey key(ordinal);
    DWORD size = sizeof(*block);
    if (!m_pIndex->LookUp(&key, 0, block, &size, nullptr) || size != sizeof(*block)) return false;
  }
  RememberBlock(ordinal, *block);
  return true;
}

// With 4096-byte blocks, position 4000 and count 200 move 96 bytes at offset 4000 of ordinal 0,
// then 104 bytes at offset 0 of ordinal 1. The loop stops at an ordinal without a block or at a
// short transfer, and returns the bytes moved so far.
DWORD CBlocksStream::Transfer(uint64_t position, BYTE* buffer, DWORD count, bool write) {
  const DWORD blockSize = m_pBlockStorage->GetBlockDataSize();
  DWORD done = 0;
  while (done < count) {
    const uint64_t at = position + done;
    const DWORD ordinal = static_cast<DWORD>(at / blockSize);
    const DWORD offset = static_cast<DWORD>(at % blockSize);
    const DWORD chunk = std::min(blockSize - offset, count - done);
    DWORD block = 0;
    if (!LookUpBlock(ordinal, &block)) break;
    const DWORD moved = write ? m_pBlockStorage->WriteBlock(block, offset, buffer + done, chunk)
                              : m_pBlockStorage->ReadBlock(block, offset, buffer + done, chunk);
    done += moved;
    if (moved != chunk) break;
  }
  return done;
}

// Gives a block to each ordinal in [oldBlocks, newBlocks). Ordinals already mapped, for example
// from an earlier run ahead, are kept as they are. Blocks that were allocated but not used are
// freed whether the growth succeeds or fails.
bool CBlocksStream::Grow(uint64_t oldBlocks, uint64_t newBlocks) {
  std::vector<DWORD> ordinals;
  std::vector<DWORD> blocks;
  std::vector<DWORD> run;
  std::vector<DWORD> unused;  // taken for ordinals that turned out to have a block
  bool ok = true;
  for (uint64_t i = oldBlocks; ok && i < newBlocks;) {
    DWORD block = 0;
    // An ordinal left behind by an interrupted growth, or by a run, is used again.
    if (LookUpBlock(static_cast<DWORD>(i), &block)) {
      ++i;
      continue;
    }
    // A long stream takes blocks for the ordinals after the new end too, in one run.
    const uint64_t ahead = std::max<uint64_t>(newBlocks - i, RunAhead(oldBlocks));
    // The run may reach past newBlocks by up to RunAhead(oldBlocks) ordinals. It is capped so that
    // no ordinal exceeds 32 bits.
    const uint64_t count = std::min<uint64_t>(ahead, 0x100000000ull - i);
    try {
      run.resize(static_cast<size_t>(count));
      ordinals.reserve(ordinals.size() + run.size());
      blocks.reserve(blocks.size() + run.size());
      unused.reserve(unused.size() + run.size());
    } catch (const std::bad_alloc&) {
      ok = false;
      break;
    }
    if (FAILED(AllocateRun(static_cast<DWORD>(count), run.data()))) {
      ok = false;
      break;
    }
    for (size_t k = 0; k < run.size(); ++k, ++i) {
      CUINTKey key(static_cast<DWORD>(i));
      if (!m_pIndex->Insert(&key, &run[k], sizeof(run[k]))) {
        unused.push_back(run[k]);
        if (LookUpBlock(static_cast<DWORD>(i), &block)) continue;  // it had one already
        // Past the new end a failure only ends the run.
        unused.insert(unused.end(), run.begin() + static_cast<std::ptrdiff_t>(k) + 1, run.end());
        // The growth still succeeds when the failing ordinal is past newBlocks, because every
        // ordinal the new length needs is already mapped.
        ok = i >= newBlocks;
        i = newBlocks;
        break;
      }
      ordinals.push_back(static_cast<DWORD>(i));
      blocks.push_back(run[k]);
      RememberBlock(static_cast<DWORD>(i), run[k]);
    }
  }
  if (!unused.empty()) m_pBlockStorage->FreeBlocks(unused.data(), static_cast<DWORD>(unused.size()));
  if (ok) return true;
  // The memo may name the ordinals being removed, so it is cleared. Every ordinal this call
  // inserted, including those past newBlocks, is removed and its block freed.
  Forget();
  // Give back what this growth took, so that the stream stays as it was.
  for (DWORD ordinal : ordinals) {
    CUINTKey key(ordinal);
    m_pIndex->Remove(&key);
  }
  if (!blocks.empty()) m_pBlockStorage->FreeBlocks(blocks.data(), static_cast<DWORD>(blocks.size()));
  return false;
}

uint64_t CBlocksStream::RunAhead(uint64_t blocks) {
  return std::clamp<uint64_t>(blocks / kRunDivisor, 1, kMaxRun);
}

// The cache allocates in bulk. Otherwise blocks are taken one at a time, and those already taken
// are freed if one fails, so a failure leaves nothing allocated.
HRESULT CBlocksStream::AllocateRun(DWORD count, DWORD* blocks) {
  if (m_pCache) return m_pCache->AllocateBlocks(BLOCK_LINK_NONE, count, blocks);
  for (DWORD k = 0; k < count; ++k) {
    if (HRESULT hr = m_pBlockStorage->AllocateBlock(BLOCK_LINK_NONE, &blocks[k]); FAILED(hr)) {
      if (k > 0) m_pBlockStorage->FreeBlocks(blocks, k);
      return hr;
    }
  }
  return S_OK;
}

// Clearing the memo first sends the look-ups below to the index. With newBlocks 0 the whole tree
// is collected and emptied, including ordinals a run took ahead. Otherwise only [newBlocks,
// oldBlocks) is removed, and ordinals with no block are skipped. A failed removal keeps that block
// out of the free list but still marks the result as failed.
bool CBlocksStream::Shrink(uint64_t oldBlocks, uint64_t newBlocks) {
  std::vector<DWORD> blocks;
  bool ok = true;
  ForgetFrom(newBlocks);
  if (newBlocks == 0) {
    if (FAILED(m_pIndex->EnumKeys(CollectBlock, &blocks))) return false;
    if (FAILED(m_pIndex->RemoveAll())) ok = false;
  } else {
    for (uint64_t i = newBlocks; i < oldBlocks; ++i) {
      DWORD block = 0;
      if (!LookUpBlock(static_cast<DWORD>(i), &block)) continue;
      CUINTKey key(static_cast<DWORD>(i));
      if (!m_pIndex->Remove(&key)) {
        ok = false;
        continue;
      }
      blocks.push_back(block);
    }
    // The look-ups above remembered the ordinals they removed: a growth to come must not
    // take their freed blocks for its own.
    ForgetFrom(newBlocks);
  }
  if (!blocks.empty() && FAILED(m_pBlockStorage->FreeBlocks(blocks.data(), static_cast<DWORD>(blocks.size()))))
    ok = false;
  return ok;
}

// Blocks change before the length, so a failed Grow leaves the length untouched. A failed Shrink
// still writes the new length but returns false with the stamps forgotten. The block count is
// capped at 32 bits because ordinals are DWORDs.
bool CBlocksStream::Resize(uint64_t length, bool zeroFill) {
  if (length == m_cbLength) return true;
  const DWORD blockSize = m_pBlockStorage->GetBlockDataSize();
  const uint64_t oldBlocks = BlocksFor(m_cbLength, blockSize);
  const uint64_t newBlocks = BlocksFor(length, blockSize);
  if (newBlocks > 0xFFFFFFFFull) return false;
  if (newBlocks > oldBlocks && !Grow(oldBlocks, newBlocks)) return false;
  bool ok = true;
  if (newBlocks < oldBlocks) ok = Shrink(oldBlocks, newBlocks);
  // A growth whose bytes the caller writes: the length once, when the scope ends.
  if (!zeroFill && length > m_cbLength && HoldLength(length)) return true;
  UINT64 stamp = 0;
  if (!WriteLength(length, &stamp)) {
    Forget();
    return false;
  }
  EndHold(length);
  const uint64_t oldLength = m_cbLength;
  m_cbLength = length;
  if (m_qwPosition > m_cbLength) m_qwPosition = m_cbLength;
  if (ok) Restamp(stamp);
  else Forget();
  // Both the tail of the old last block and blocks taken from the free chain may hold old bytes,
  // so everything from the old length to the new one is written as zeros.
  if (zeroFill && length > oldLength) {
    // Blocks from the free chain and the tail of the old last block hold old bytes.
    std::vector<BYTE> zeros(blockSize, 0);
    for (uint64_t at = oldLength; at < length;) {
      const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(blockSize - at % blockSize, length - at));
      if (Transfer(at, zeros.data(), chunk, true) != chunk) return false;
      at += chunk;
    }
  }
  return ok;
}

// Returns 1 on success and 0 otherwise, leaving the position unchanged on failure. Targets below
// 0, past the length or overflowing are rejected.
LONG CBlocksStream::Seek(int64_t offset, DWORD origin) {
  COperationScope operation;
  if (!m_pIndex || !RefreshLength()) return 0;
  uint64_t base = 0;
  switch (origin) {
    case STREAM_SEEK_BEGIN: base = 0; break;
    case STREAM_SEEK_END: base = m_cbLength; break;
    case STREAM_SEEK_CURRENT: base = m_qwPosition; break;
    default: return 0;
  }
  uint64_t target = 0;
  if (offset < 0) {
    // Written as -(offset+1)+1 so that the most negative int64 does not overflow when negated. An
    // offset of -3 gives a step back of 3.
    const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
    if (back > base) return 0;
    target = base - back;
  } else {
    target = base + static_cast<uint64_t>(offset);
    if (target < base) return 0;
  }
  if (target > m_cbLength) return 0;
  m_qwPosition = target;
  return 1;
}

LONG CBlocksStream::ReadByte() {
  BYTE b = 0;
  return Read(&b, 1) == 1 ? b : -1;
}

LONG CBlocksStream::WriteByte(BYTE value) { return Write(&value, 1) == 1 ? 1 : 0; }

uint64_t CBlocksStream::GetPosition() {
  COperationScope operation;
  RefreshLength();
  return m_qwPosition;
}

uint64_t CBlocksStream::GetLength() {
  COperationScope operation;
  RefreshLength();
  return m_cbLength;
}

DWORD CBlocksStream::Read(void* buffer, DWORD count) {
  COperationScope operation;
  if (!buffer || !m_pIndex || !RefreshLength()) return 0;
  if (m_qwPosition >= m_cbLength) return 0;
  const DWORD n = static_cast<DWORD>(std::min<uint64_t>(count, m_cbLength - m_qwPosition));
  const DWORD done = Transfer(m_qwPosition, static_cast<BYTE*>(buffer), n, false);
  m_qwPosition += done;
  return done;
}

DWORD CBlocksStream::ReadAt(uint64_t position, void* buffer, DWORD count) {
  COperationScope operation;
  if (!buffer || !m_pIndex || !RefreshLength() || position >= m_cbLength) return 0;
  const DWORD n = static_cast<DWORD>(std::min<uint64_t>(count, m_cbLength - position));
  return Transfer(position, static_cast<BYTE*>(buffer), n, false);
}

// Bytes up to the current length are written in place. The rest is written only if that part fully
// succeeded and Resize grew the stream without zero fill, which may hold the length back.
// RefreshLength keeps the position at or below the length, so `inside` cannot underflow.
DWORD CBlocksStream::Write(const void* buffer, DWORD count) {
  COperationScope operation;
  if (!buffer || count == 0 || !m_pIndex || !RefreshLength()) return 0;
  BYTE* bytes = const_cast<BYTE*>(static_cast<const BYTE*>(buffer));
  // The part inside the current length first, then the length grows for the rest.
  const DWORD inside = static_cast<DWORD>(std::min<uint64_t>(count, m_cbLength - m_qwPosition));
  DWORD done = Transfer(m_qwPosition, bytes, inside, true);
  if (done == inside && inside < count && Resize(m_qwPosition + count, false)) {
    done += Transfer(m_qwPosition + done, bytes + done, count - done, true);
  }
  m_qwPosition += done;
  return done;
}

// Never shrinks: a length at or below the current one succeeds without a change.
bool CBlocksStream::Extend(uint64_t length) {
  COperationScope operation;
  if (!m_pIndex || !RefreshLength()) return false;
  return length <= m_cbLength || Resize(length, false);
}

// Returns the cache stamp of the block holding the byte at `position`, or 0 when there is no
// cache, the position is past the end or the block is not mapped.
UINT64 CBlocksStream::GetContentStamp(uint64_t position) {
  COperationScope operation;
  if (!m_pCache || !m_pIndex || !RefreshLength() || position >= m_cbLength) return 0;
  const DWORD blockSize = m_pBlockStorage->GetBlockDataSize();
  DWORD block = 0;
  if (blockSize == 0 || !LookUpBlock(static_cast<DWORD>(position / blockSize), &block)) return 0;
  return m_pCache->GetBlockStamp(block);
}

HRESULT CBlocksStream::ListBlocks(std::vector<DWORD>* blocks) {
  if (!blocks) return E_INVALIDARG;
  if (!m_pIndex) return E_UNEXPECTED;
  COperationScope operation;
  blocks->clear();
  return m_pIndex->EnumKeys(CollectBlock, blocks);
}

LONG CBlocksStream::Flush() {
  if (!m_pBlockStorage) return 0;
  return SUCCEEDED(m_pBlockStorage->Flush()) ? 1 : 0;
}

// Unlike a growth by Write or Extend, this zero-fills the new bytes and always writes the length
// at once.
LONG CBlocksStream::SetLength(uint64_t length) {
  COperationScope operation;
  if (!m_pIndex || !RefreshLength()) return 0;
  return Resize(length, true) ? 1 : 0;
}

// The head is given a zero length and an empty tree before any stream object sees it. *headBlock
// is set before the optional stream is made, so the caller learns the head even when creating the
// stream fails.
HRESULT CreateBlocksStream(IBlockStorage* blockStorage, DWORD flags, DWORD* headBlock, IBasicStream** stream) {
  if (!blockStorage || !headBlock) return E_INVALIDARG;
  DWORD head = 0;
  HRESULT hr = blockStorage->AllocateBlock(BLOCK_LINK_NONE, &head);
  if (FAILED(hr)) return hr;
  BYTE zero[LENGTH_SIZE] = {};
  if (blockStorage->WriteBlock(head, LENGTH_OFFSET, zero, LENGTH_SIZE) != LENGTH_SIZE) return E_FAIL;
  hr = CreateBlockTree(blockStorage, head);
  if (FAILED(hr)) return hr;
  *headBlock = head;
  if (!stream) return S_OK;
  auto s = ComPtr<CBlocksStream>::Attach(new (std::nothrow) CBlocksStream);
  if (!s) return E_OUTOFMEMORY;
  hr = s->InitData(head, flags, blockStorage);
  if (FAILED(hr)) return hr;
  *stream = s.Detach();
  return S_OK;
}
