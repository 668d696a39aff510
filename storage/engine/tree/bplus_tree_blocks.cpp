/*
 * Keeps a B+ tree's nodes in the blocks of an IBlockStorage, with the tree header, a flag word and
 * one node room packed into a chosen head block. CreateBlockTree writes an empty tree there.
 * InitData binds a tree object to it, and later operations read the header and flag word again
 * through LoadHeader, because another tree object may have changed them. LoadNode gives a new node
 * the head room while HEAD_NODE_FREE is set and otherwise allocates a block, and FreeNode either
 * sets that flag or frees the block. FindUInt answers 4-byte unsigned key searches straight from
 * block bytes.
 */
#include "storage/engine/tree/bplus_tree_blocks.h"

#include <memory>
#include <new>

#include "storage/engine/base/operation_scope.h"

#include "storage/engine/base/coding.h"

namespace {

// The head node room must hold a node of at least two entries of 4-byte keys.
constexpr DWORD kMinHeadNodeSize = CBPlusTreeNode::kCountSize + 2 * (4 + CBPlusTreeNode::kValueSize);

}  // namespace

HRESULT CreateBlockTree(IBlockStorage* storage, DWORD headBlock) {
  if (!storage) return E_INVALIDARG;
  DWORD dataSize = storage->GetBlockDataSize();
  // The data area must hold the 8 owner bytes, the header, the flag word and a head room of at
  // least two 8-byte entries: 40 + 20 = 60 bytes at least.
  if (dataSize < CBPlusTreeBlocks::kHeadNodeAt + kMinHeadNodeSize) return E_FAIL;

  TreeHeader header;
  header.keyType = KEY_TYPE_UINT;
  // The recorded node size is the full data size, which nodes in their own blocks use; LoadNode
  // gives the head room 40 bytes less.
  header.nodeSize = dataSize;
  header.valueSize = CBPlusTreeNode::kValueSize;
  header.height = 1;
  header.root = headBlock;
  // The buffer spans the header and the flag word, so a single write sets both; a zero flag word
  // marks the head room as in use.
  BYTE bytes[TREE_HEADER_SIZE + 4] = {};
  EncodeTreeHeader(header, bytes);
  coding::PutU32(bytes + TREE_HEADER_SIZE, 0);  // head node room in use by the root
  if (storage->WriteBlock(headBlock, CBPlusTreeBlocks::kHeaderAt, bytes, sizeof(bytes)) != sizeof(bytes))
    return E_FAIL;

  // Zeroing the whole room gives the root a count of 0, an empty leaf; with 512-byte data areas
  // the room is 472 bytes.
  const DWORD roomSize = dataSize - CBPlusTreeBlocks::kHeadNodeAt;
  std::unique_ptr<BYTE[]> zeros(new (std::nothrow) BYTE[roomSize]());
  if (!zeros) return E_OUTOFMEMORY;
  if (storage->WriteBlock(headBlock, CBPlusTreeBlocks::kHeadNodeAt, zeros.get(), roomSize) != roomSize) return E_FAIL;
  return S_OK;
}

CBPlusTreeBlocks::~CBPlusTreeBlocks() { ReleasePath(); }

HRESULT CBPlusTreeBlocks::InitData(IBlockStorage* storage, DWORD headBlock) {
  if (!storage) return E_UNEXPECTED;
  platform::AutoLock lock(m_cs);
  // ReleasePath runs while the previous storage is still bound, before m_storage is replaced.
  ReleasePath();
  m_storage = platform::ComPtr<IBlockStorage>(storage);
  m_headBlock = headBlock;
  m_headerOffset = kHeaderAt;
  m_header = TreeHeader{};
  m_headFlags = 0;
  // On a failing check LoadHeader leaves m_header at its zeroed value and the failure is returned.
  return LoadHeader();
}

HRESULT CBPlusTreeBlocks::Reload() {
  // Every operation reads the header again; there is nothing to do here.
  return S_OK;
}

HRESULT CBPlusTreeBlocks::Flush() {
  platform::AutoLock lock(m_cs);
  if (!m_storage) return E_UNEXPECTED;
  HRESULT hr = ReleasePath();
  // A ReleasePath failure returns before the storage itself is flushed.
  if (FAILED(hr)) return hr;
  return m_storage->Flush();
}

// Descends from the root one level per tree height, reading each node's count and then only its
// entries (8 bytes each: key, then value) into m_entries.
HRESULT CBPlusTreeBlocks::FindUInt(DWORD key, DWORD* value, LeafEntry each, void* context) {
  constexpr DWORD kEntrySize = 4 + CBPlusTreeNode::kValueSize;
  if (!value) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (!m_storage) return E_UNEXPECTED;
  HRESULT hr = LoadHeader();
  if (FAILED(hr)) return hr;
  if (m_header.keyType != KEY_TYPE_UINT) return E_FAIL;
  const DWORD dataSize = m_storage->GetBlockDataSize();
  // This guard keeps dataSize − 40 from wrapping when the capacity of the head room is computed.
  if (dataSize <= kHeadNodeAt) return E_FAIL;
  DWORD id = m_header.root;
  for (DWORD level = 0; level < m_header.height; ++level) {
    const DWORD offset = id == m_headBlock ? kHeadNodeAt : 0;
    // With 512-byte data areas the head room holds (512 − 40 − 4) / 8 = 58 entries, and any other
    // block holds (512 − 4) / 8 = 63.
    const DWORD capacity = (dataSize - offset - CBPlusTreeNode::kCountSize) / kEntrySize;
    BYTE raw[CBPlusTreeNode::kCountSize];
    if (m_storage->ReadBlock(id, offset, raw, sizeof(raw)) != sizeof(raw)) return E_FAIL;
    const DWORD count = coding::GetU32(raw);
    // Bounding the count by capacity keeps the entry read inside the node's room.
    if (count > capacity) return E_FAIL;
    const bool leaf = level + 1 == m_header.height;
    // An empty leaf is an empty tree, so the answer is absent; an empty internal node cannot be
    // descended and counts as a failure.
    if (count == 0) return leaf ? S_FALSE : E_FAIL;
    try {
      // The buffer only grows, so later searches reuse it.
      if (m_entries.size() < size_t(count) * kEntrySize) m_entries.resize(size_t(count) * kEntrySize);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    const DWORD bytes = count * kEntrySize;
    if (m_storage->ReadBlock(id, offset + CBPlusTreeNode::kCountSize, m_entries.data(), bytes) != bytes) return E_FAIL;
    // Bisection; lo ends at the first entry above the key when none is equal.
    DWORD lo = 0, hi = count;
    bool equal = false;
    // With entries 10, 20, 30 and key 25: mid 1 (20 < 25) makes lo 2, mid 2 (30 > 25) makes hi 2,
    // so the loop ends at lo 2 without a match.
    while (lo < hi) {
      const DWORD mid = lo + (hi - lo) / 2;
      const DWORD stored = coding::GetU32(m_entries.data() + size_t(mid) * kEntrySize);
      if (stored == key) {
        lo = mid;
        equal = true;
        break;
      }
      if (stored < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The leaf's entries go to `each` in key order before the outcome of the search is known, so
    // the caller sees them even when the key is absent.
    if (leaf) {
      if (each) {
        for (DWORD k = 0; k < count; ++k) {
          const BYTE* entry = m_entries.data() + size_t(k) * kEntrySize;
          each(context, coding::GetU32(entry), coding::GetU32(entry + 4));
        }
      }
      if (!equal) return S_FALSE;
    } else if (!equal) {
      lo = lo > 0 ? lo - 1 : 0;  // a key below every entry goes to the first
    }
    // At an internal level this takes the child's node id; at the leaf it takes the matching
    // entry's stored value, which the loop's end hands to *value.
    id = coding::GetU32(m_entries.data() + size_t(lo) * kEntrySize + 4);
  }
  *value = id;
  return S_OK;
}

HRESULT CBPlusTreeBlocks::LoadHeader() {
  // The header and the head flag word, which another tree object may have changed.
  BYTE bytes[TREE_HEADER_SIZE + 4];
  // The flag word at data offset 36 directly follows the 28-byte header at offset 8, so one
  // 32-byte read fetches both.
  if (m_storage->ReadBlock(m_headBlock, m_headerOffset, bytes, sizeof(bytes)) != sizeof(bytes)) return E_FAIL;
  TreeHeader header = DecodeTreeHeader(bytes);
  HRESULT hr = CheckHeader(header);
  if (FAILED(hr)) return hr;
  m_header = header;
  // Both cached values change together, and only after the header has passed its check.
  m_headFlags = coding::GetU32(bytes + TREE_HEADER_SIZE);
  return S_OK;
}

HRESULT CBPlusTreeBlocks::SaveHeader() {
  BYTE bytes[TREE_HEADER_SIZE];
  EncodeTreeHeader(m_header, bytes);
  // Only the header is written; the flag word changes only through WriteHeadFlags.
  return m_storage->WriteBlock(m_headBlock, m_headerOffset, bytes, sizeof(bytes)) == sizeof(bytes) ? S_OK : E_FAIL;
}

HRESULT CBPlusTreeBlocks::WriteHeadFlags(DWORD flags) {
  BYTE bytes[4];
  coding::PutU32(bytes, flags);
  if (m_storage->WriteBlock(m_headBlock, kHeadFlagsAt, bytes, 4) != 4) return E_FAIL;
  // The cached flags change only after the write succeeds, so they never run ahead of storage.
  m_headFlags = flags;
  return S_OK;
}

HRESULT CBPlusTreeBlocks::LoadNode(DWORD id, CBPlusTreeNode** node) {
  const DWORD dataSize = m_storage->GetBlockDataSize();
  if (dataSize <= kHeadNodeAt) return E_FAIL;
  // An existing node in the head block is the room after offset 40; any other node fills its
  // block.
  if (id != kNewNode) return MakeNode(id, id == m_headBlock ? dataSize - kHeadNodeAt : dataSize, true, node);

  if (m_headFlags & HEAD_NODE_FREE) {
    // The flag is cleared in storage before the head room is handed out, so a second request
    // allocates a block instead.
    HRESULT hr = WriteHeadFlags(m_headFlags & ~HEAD_NODE_FREE);
    if (FAILED(hr)) return hr;
    return MakeNode(m_headBlock, dataSize - kHeadNodeAt, false, node);
  }
  DWORD block = 0;
  HRESULT hr = m_storage->AllocateBlock(BLOCK_LINK_NONE, &block);
  if (FAILED(hr)) return hr;
  return MakeNode(block, dataSize, false, node);
}

HRESULT CBPlusTreeBlocks::FreeNode(DWORD id) {
  // The head block also carries the header, so it is never freed; its room is only marked free for
  // the next new node.
  if (id == m_headBlock) return WriteHeadFlags(m_headFlags | HEAD_NODE_FREE);
  return m_storage->FreeBlocks(&id, 1);
}

HRESULT CBPlusTreeBlocks::ReadWriteNode(DWORD id, BYTE* buffer, DWORD size, BOOL write) {
  const DWORD offset = id == m_headBlock ? kHeadNodeAt : 0;
  // The sum is taken in 64 bits so that a large size cannot wrap past the bound.
  if (static_cast<UINT64>(offset) + size > m_storage->GetBlockDataSize()) return E_FAIL;
  DWORD moved = write ? m_storage->WriteBlock(id, offset, buffer, size) : m_storage->ReadBlock(id, offset, buffer, size);
  return moved == size ? S_OK : E_FAIL;
}
