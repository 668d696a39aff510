// CBPlusTreeKeyStore: a B+ tree kept in one byte stream.
//
// Stream layout:
//   +0   tree header, 28 bytes (see bplus_tree.h); node size 4096 for a new tree
//   +28  the root leaf of a new tree; further nodes are appended, each node size bytes
// A node id is the node's byte offset. Free nodes form a list through their first 4
// bytes (u32 offset of the next free node, 0 ending the list), headed in the header.
#pragma once

#include "common/streams/basic_stream.h"
#include "storage/engine/tree/bplus_tree.h"

// Writes an empty tree at offset 0 of `stream`.
HRESULT CreateStreamTree(IBasicStream* stream);

class CBPlusTreeKeyStore final : public CBPlusTree {
 public:
  static constexpr DWORD kStandardNodeSize = 4096;
  // Bound on the node size read from a stream.
  static constexpr DWORD kMaxNodeSize = 1u << 20;

  CBPlusTreeKeyStore() = default;

  // Opens the tree whose header lies at offset 0 of `stream`.
  HRESULT InitData(IBasicStream* stream);

 protected:
  ~CBPlusTreeKeyStore() override;

  HRESULT LoadNode(DWORD id, CBPlusTreeNode** node) override REQUIRES(m_cs);
  HRESULT SaveHeader() override REQUIRES(m_cs);
  HRESULT LoadHeader() override REQUIRES(m_cs);
  HRESULT FreeNode(DWORD id) override REQUIRES(m_cs);
  HRESULT ReadWriteNode(DWORD id, BYTE* buffer, DWORD size, BOOL write) override REQUIRES(m_cs);
  bool HasStorage() const override { return static_cast<bool>(m_stream); }

 private:
  // True when [id, id + size) lies inside the stream and after the header.
  bool IsNodeRange(DWORD id, DWORD size);

  platform::ComPtr<IBasicStream> m_stream;
  DWORD m_headerOffset = 0;
};
