// CBPlusTree: a key store of fixed-size keys and 4-byte values kept as a B+ tree. It does
// the searching, splitting and rebalancing; where nodes and the header live is left to
// CBPlusTreeBlocks (blocks of a block storage) and CBPlusTreeKeyStore (one byte stream).
//
// Tree header (28 bytes; u32 fields, little-endian):
//   +0  key type        type code of the keys (0x00010002 for every tree of the file)
//   +4  node size       bytes of a node's storage
//   +8  value size      4
//   +12 height          levels; 1 when the root is a leaf
//   +16 root            node id of the root
//   +20 free-node head  stream trees: first free node, 0 when none; 0 in block trees
//   +24 entry count     keys stored in the tree
//
// An internal node's entries are (first key of a child, child's node id) in key order;
// every leaf is at depth height − 1. The header is read again at the start of every
// public operation, so a tree object sees what another object or process did to the
// same tree; every node changed by an operation is in storage when it returns (on a
// database file, in the block storage's cache until the lock scope ends; block_storage.h).
#pragma once

#include <set>
#include <vector>

#include "common/keys/key_store.h"
#include "platform/sync/critical_section.h"
#include "storage/engine/tree/bplus_tree_node.h"

struct TreeHeader {
  DWORD keyType = 0;
  DWORD nodeSize = 0;
  DWORD valueSize = 0;
  DWORD height = 0;
  DWORD root = 0;
  DWORD freeHead = 0;
  DWORD count = 0;
};

inline constexpr DWORD TREE_HEADER_SIZE = 28;

void EncodeTreeHeader(const TreeHeader& header, BYTE* bytes);
TreeHeader DecodeTreeHeader(const BYTE* bytes);

class CBPlusTree : public CKeyStore {
 public:
  // LoadNode's id for a new, empty node.
  static constexpr DWORD kNewNode = 0xFFFFFFFF;
  // Bound on the height read from storage; far above what 2^32 keys need.
  static constexpr DWORD kMaxHeight = 32;

  // Copies the value into `value` when *size is at least 4; sets *size to 4.
  LONG LookUp(IKey* key, DWORD mode, void* value, DWORD* size, IKey** found) override;
  HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) override;
  DWORD GetCount() override;
  LONG GetKeySize() override { return -1; }
  LONG GetValueSize() override;
  LONG Remove(IKey* key) override;
  LONG Insert(IKey* key, const void* value, DWORD size) override;
  HRESULT RemoveAll() override;
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT Reload() override;
  HRESULT Flush() override;

 protected:
  CBPlusTree() = default;

  // A node object for `id` (read from storage), or a new empty one for kNewNode.
  virtual HRESULT LoadNode(DWORD id, CBPlusTreeNode** node) REQUIRES(m_cs) = 0;
  virtual HRESULT SaveHeader() REQUIRES(m_cs) = 0;
  // Reads the header into m_header; a header outside the bounds is E_FAIL.
  virtual HRESULT LoadHeader() REQUIRES(m_cs) = 0;
  virtual HRESULT FreeNode(DWORD id) REQUIRES(m_cs) = 0;
  virtual HRESULT ReadWriteNode(DWORD id, BYTE* buffer, DWORD size, BOOL write) REQUIRES(m_cs) = 0;
  virtual bool HasStorage() const = 0;

  // Makes a node object on this tree's storage, reusing one an earlier descent let go;
  // `read` fills it from storage, otherwise it starts empty and marked changed.
  HRESULT MakeNode(DWORD id, DWORD size, bool read, CBPlusTreeNode** node) REQUIRES(m_cs);
  // The bounds every header read from storage must keep.
  static HRESULT CheckHeader(const TreeHeader& header);
  // Writes back and releases the nodes of the last descent.
  HRESULT ReleasePath() REQUIRES(m_cs);

  platform::CriticalSection m_cs;
  TreeHeader m_header GUARDED_BY(m_cs);

 private:
  struct PathEntry {
    platform::ComPtr<CBPlusTreeNode> node;
    platform::ComPtr<IKey> key;  // key of the entry followed; null at the leaf
  };

  static HRESULT ReadWriteThunk(void* context, DWORD id, BYTE* buffer, DWORD size, BOOL write);
  // Refreshes the header and checks that `key` fits the tree.
  HRESULT Begin(IKey* key) REQUIRES(m_cs);
  HRESULT Descend(IKey* key, bool lowerFirst) REQUIRES(m_cs);
  HRESULT InsertAt(DWORD level, IKey* key, DWORD value) REQUIRES(m_cs);
  HRESULT Split(DWORD level, IKey* key, DWORD value) REQUIRES(m_cs);
  HRESULT Rebalance(DWORD level) REQUIRES(m_cs);
  HRESULT Shrink(CBPlusTreeNode* survivor) REQUIRES(m_cs);
  HRESULT CollectBelow(DWORD id, DWORD level, std::vector<DWORD>* below, std::set<DWORD>* seen) REQUIRES(m_cs);
  HRESULT EnumNode(DWORD id, DWORD level, PFN_ENUM_KEYS callback, void* context, bool* stop,
                   std::set<DWORD>* seen) REQUIRES(m_cs);

  // Keeps a node object that nobody else holds for MakeNode to reuse.
  void Recycle(platform::ComPtr<CBPlusTreeNode>& node) REQUIRES(m_cs);

  std::vector<PathEntry> m_path GUARDED_BY(m_cs);  // level 0 (root) to height − 1 (leaf)
  static constexpr size_t kSpareNodes = 8;
  std::vector<platform::ComPtr<CBPlusTreeNode>> m_spare GUARDED_BY(m_cs);  // written back and unread
};
