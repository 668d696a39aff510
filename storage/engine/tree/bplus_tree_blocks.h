// CBPlusTreeBlocks: a B+ tree whose nodes are blocks of a block storage.
//
// Head block data area (the tree is rooted here):
//   +0   8 bytes owned by the tree's owner (a stream length, the directory's counters)
//   +8   tree header, 28 bytes (see bplus_tree.h)
//   +36  head flag word (u32): bit 0 set while the head node room is free
//   +40  head node room: one node of (block data size − 40) bytes
// Every other node fills the data area of a block of its own; its node id is the block
// number. The head node room holds the root of a new tree; after the root splits it is
// an ordinary node until it is given back.
#pragma once

#include <vector>

#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/tree/bplus_tree.h"

// Lays an empty tree into `headBlock`, whose first 8 data bytes the caller has written.
HRESULT CreateBlockTree(IBlockStorage* storage, DWORD headBlock);

class CBPlusTreeBlocks final : public CBPlusTree {
 public:
  static constexpr DWORD kHeaderAt = 8;
  static constexpr DWORD kHeadFlagsAt = 36;
  static constexpr DWORD kHeadNodeAt = 40;
  static constexpr DWORD HEAD_NODE_FREE = 0x1;

  CBPlusTreeBlocks() = default;

  // Opens the tree rooted in `headBlock`.
  HRESULT InitData(IBlockStorage* storage, DWORD headBlock);

  HRESULT Reload() override;
  HRESULT Flush() override;

  // Called with every entry of the leaf that FindUInt reached.
  using LeafEntry = void (*)(void* context, DWORD key, DWORD value);

  // The value of a 4-byte unsigned key, searched in the blocks' bytes without node or key
  // objects: S_OK found, S_FALSE absent, a failure when the tree is not of such keys or a
  // node does not read as one (LookUp then says what it makes of it). With `each`, every
  // entry of the leaf it reached, which it has read anyway, goes to `each` first.
  HRESULT FindUInt(DWORD key, DWORD* value, LeafEntry each = nullptr, void* context = nullptr);

 protected:
  ~CBPlusTreeBlocks() override;

  HRESULT LoadNode(DWORD id, CBPlusTreeNode** node) override REQUIRES(m_cs);
  HRESULT SaveHeader() override REQUIRES(m_cs);
  HRESULT LoadHeader() override REQUIRES(m_cs);
  HRESULT FreeNode(DWORD id) override REQUIRES(m_cs);
  HRESULT ReadWriteNode(DWORD id, BYTE* buffer, DWORD size, BOOL write) override REQUIRES(m_cs);
  bool HasStorage() const override { return static_cast<bool>(m_storage); }

 private:
  HRESULT WriteHeadFlags(DWORD flags);

  platform::ComPtr<IBlockStorage> m_storage;
  DWORD m_headBlock = 0;
  DWORD m_headerOffset = kHeaderAt;
  DWORD m_headFlags = 0;
  std::vector<BYTE> m_entries;  // FindUInt's copy of one node's entries (it only grows)
};
