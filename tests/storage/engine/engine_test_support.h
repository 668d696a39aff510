// Helpers of the engine tests: streams, raw little-endian reads of what the engine wrote
// (decoded here on their own, not through the engine's coding unit), and a structural
// check of a B+ tree read straight from its storage.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/streams/file_stream.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/tree/bplus_tree_blocks.h"
#include "storage/engine/tree/bplus_tree_key_store.h"

namespace engine_test {

using platform::ComPtr;
using Bytes = std::vector<BYTE>;

inline DWORD Le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
inline DWORD Le32(const Bytes& b, size_t at) { return Le32(b.data() + at); }
inline UINT64 Le64(const Bytes& b, size_t at) { return UINT64(Le32(b, at)) | UINT64(Le32(b, at + 4)) << 32; }
inline void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

inline ComPtr<CStreamBuffer> NewMemoryStream() {
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(stream->InitData(0), S_OK);
  return stream;
}

// A file stream opened for reading and writing with both kinds of sharing, as every
// process opens the database file.
inline ComPtr<CFileStream> OpenFileStream(const std::string& path, bool create) {
  auto stream = ComPtr<CFileStream>::Attach(new CFileStream);
  DWORD flags = FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE;
  if (create) flags |= FILESTREAM_CREATE;
  if (!stream->InitData(flags, platform::Utf8ToUtf16(path).c_str())) return nullptr;
  return stream;
}

inline Bytes ReadAt(IBasicStream* stream, UINT64 offset, DWORD count) {
  Bytes bytes(count);
  if (stream->Seek(int64_t(offset), STREAM_SEEK_BEGIN) != 1) return {};
  bytes.resize(stream->Read(bytes.data(), count));
  return bytes;
}

inline Bytes ReadAll(IBasicStream* stream) { return ReadAt(stream, 0, DWORD(stream->GetLength())); }

inline void WriteAt(IBasicStream* stream, UINT64 offset, const Bytes& bytes) {
  ASSERT_EQ(stream->Seek(int64_t(offset), STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(stream->Write(bytes.data(), DWORD(bytes.size())), bytes.size());
}

inline void WriteLe32At(IBasicStream* stream, UINT64 offset, DWORD value) {
  Bytes bytes(4);
  PutLe32(bytes.data(), value);
  WriteAt(stream, offset, bytes);
}

constexpr DWORD kFileHeaderSize = 20;
constexpr DWORD kStorageHeaderAt = 20;
constexpr UINT64 kAreaStart = 4096;

// The block storage whose header lies at 20, as in the database file.
inline ComPtr<IBlockStorage> OpenBlockStorage(IBasicStream* stream) {
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  if (storage->InitData(stream, kStorageHeaderAt) != S_OK) return nullptr;
  return ComPtr<IBlockStorage>(storage.Get());
}

// The file as the database file stack lays it out: 20 bytes of file header, then a new
// block storage. `blockLength`, when not the standard one, is patched into its header
// before it is opened.
inline ComPtr<IBlockStorage> NewBlockStorage(IBasicStream* stream, DWORD blockLength = 4096) {
  WriteAt(stream, 0, Bytes(kFileHeaderSize, 0));
  DWORD headerOffset = 0;
  EXPECT_EQ(CreateBlockStorage(stream, &headerOffset, nullptr), S_OK);
  EXPECT_EQ(headerOffset, kStorageHeaderAt);
  if (blockLength != 4096) WriteLe32At(stream, kStorageHeaderAt + 8, blockLength);
  return OpenBlockStorage(stream);
}

// One lock scope that allocates a block (link 0x42), writes `bytes` at its start and
// flushes; *block receives its number.
inline void CommitBlock(IBlockStorage* storage, const Bytes& bytes, DWORD* block) {
  CLockScope::Enter();
  EXPECT_EQ(storage->AllocateBlock(0x42, block), S_OK);
  EXPECT_EQ(storage->WriteBlock(*block, 0, bytes.data(), DWORD(bytes.size())), bytes.size());
  EXPECT_EQ(storage->Flush(), S_OK);
  EXPECT_EQ(CLockScope::Leave(), S_OK);
}

// A new database file at `path` holding one committed block (see CommitBlock), closed
// again (its close checkpoints); *block receives its number.
inline void CreateFileWithBlock(const std::string& path, const Bytes& bytes, DWORD* block) {
  auto file = OpenFileStream(path, true);
  ASSERT_TRUE(file);
  auto storage = NewBlockStorage(file.Get());
  ASSERT_TRUE(storage);
  CommitBlock(storage.Get(), bytes, block);
}

// The first `count` bytes of a block's data.
inline Bytes BlockBytes(IBlockStorage* storage, DWORD block, size_t count) {
  Bytes read(count);
  EXPECT_EQ(storage->ReadBlock(block, 0, read.data(), DWORD(count)), count);
  return read;
}

struct StorageHeader {
  UINT64 areaStart;
  DWORD blockLength, freeCount, freeBlock, blockCount;
};

inline StorageHeader ReadStorageHeader(IBasicStream* stream) {
  Bytes b = ReadAt(stream, kStorageHeaderAt, 24);
  EXPECT_EQ(b.size(), 24u);
  if (b.size() != 24) return {};
  return {Le64(b, 0), Le32(b, 8), Le32(b, 12), Le32(b, 16), Le32(b, 20)};
}

// A block tree in a newly allocated head block whose owner bytes are zero.
inline DWORD NewBlockTree(IBlockStorage* storage) {
  DWORD head = 0;
  EXPECT_EQ(storage->AllocateBlock(BLOCK_LINK_NONE, &head), S_OK);
  BYTE owner[8] = {};
  EXPECT_EQ(storage->WriteBlock(head, 0, owner, 8), 8u);
  EXPECT_EQ(CreateBlockTree(storage, head), S_OK);
  return head;
}

inline ComPtr<CBPlusTree> OpenBlockTree(IBlockStorage* storage, DWORD head) {
  auto tree = ComPtr<CBPlusTreeBlocks>::Attach(new CBPlusTreeBlocks);
  if (tree->InitData(storage, head) != S_OK) return nullptr;
  return ComPtr<CBPlusTree>(tree.Get());
}

inline ComPtr<CBPlusTree> OpenStreamTree(IBasicStream* stream) {
  auto tree = ComPtr<CBPlusTreeKeyStore>::Attach(new CBPlusTreeKeyStore);
  if (tree->InitData(stream) != S_OK) return nullptr;
  return ComPtr<CBPlusTree>(tree.Get());
}

inline LONG Insert(IKeyStore* tree, DWORD key, DWORD value) {
  CUINTKey k(key);
  return tree->Insert(&k, &value, sizeof(value));
}

inline LONG Remove(IKeyStore* tree, DWORD key) {
  CUINTKey k(key);
  return tree->Remove(&k);
}

// The stored value, or nothing.
inline std::optional<DWORD> Find(IKeyStore* tree, DWORD key) {
  CUINTKey k(key);
  DWORD value = 0, size = sizeof(value);
  if (!tree->LookUp(&k, 0, &value, &size, nullptr)) return std::nullopt;
  EXPECT_EQ(size, 4u);
  return value;
}

// Raw view of a tree's storage.
struct TreeView {
  Bytes header;                              // the 28 header bytes
  std::function<Bytes(DWORD id)> readNode;  // a node's storage bytes, empty when unreadable
};

inline TreeView BlockTreeView(IBlockStorage* storage, DWORD head) {
  TreeView view;
  view.header.resize(28);
  EXPECT_EQ(storage->ReadBlock(head, 8, view.header.data(), 28), 28u);
  view.readNode = [storage, head](DWORD id) {
    DWORD dataSize = storage->GetBlockDataSize();
    DWORD offset = id == head ? 40 : 0;
    Bytes bytes(dataSize - offset);
    if (storage->ReadBlock(id, offset, bytes.data(), DWORD(bytes.size())) != bytes.size()) return Bytes{};
    return bytes;
  };
  return view;
}

inline DWORD BlockTreeHeadFlags(IBlockStorage* storage, DWORD head) {
  BYTE flags[4];
  EXPECT_EQ(storage->ReadBlock(head, 36, flags, 4), 4u);
  return Le32(flags);
}

inline TreeView StreamTreeView(IBasicStream* stream) {
  TreeView view;
  view.header = ReadAt(stream, 0, 28);
  DWORD nodeSize = Le32(view.header, 4);
  view.readNode = [stream, nodeSize](DWORD id) { return ReadAt(stream, id, nodeSize); };
  return view;
}

struct TreeHeaderFields {
  DWORD keyType, nodeSize, valueSize, height, root, freeHead, count;
};

inline TreeHeaderFields HeaderOf(const TreeView& view) {
  const Bytes& h = view.header;
  return {Le32(h, 0), Le32(h, 4), Le32(h, 8), Le32(h, 12), Le32(h, 16), Le32(h, 20), Le32(h, 24)};
}

struct NodeEntry {
  DWORD key, value;
};

inline std::vector<NodeEntry> EntriesOf(const Bytes& node) {
  std::vector<NodeEntry> entries;
  if (node.size() < 4) return entries;
  DWORD count = Le32(node, 0);
  for (DWORD i = 0; i < count && 4 + 8 * (i + 1) <= node.size(); ++i)
    entries.push_back({Le32(node, 4 + 8 * i), Le32(node, 8 + 8 * i)});
  return entries;
}

struct TreeShape {
  DWORD height = 0;
  DWORD nodes = 0;
  std::set<DWORD> leafDepths;
  std::map<DWORD, DWORD> entries;
};

// Walks the tree from its header and checks, with gtest failures:
// - every node's count fits its storage and its keys ascend;
// - each child's keys lie between its separator and the next one (the first child may
//   hold keys below its separator);
// - no node is reached twice; every non-root node holds at least `minFill` entries;
// - the leaf entries, in walk order, ascend across leaves and number the header's count.
inline TreeShape CheckTree(const TreeView& view, DWORD minFill) {
  TreeShape shape;
  TreeHeaderFields h = HeaderOf(view);
  shape.height = h.height;
  std::set<DWORD> seen;
  bool havePrevious = false;
  DWORD previous = 0;
  std::function<void(DWORD, DWORD, std::optional<DWORD>, std::optional<DWORD>)> walk =
      [&](DWORD id, DWORD depth, std::optional<DWORD> low, std::optional<DWORD> high) {
        ASSERT_TRUE(seen.insert(id).second) << "node " << id << " reached twice";
        ++shape.nodes;
        Bytes node = view.readNode(id);
        ASSERT_GE(node.size(), 4u) << "node " << id;
        DWORD count = Le32(node, 0);
        ASSERT_LE(count, (node.size() - 4) / 8) << "node " << id;
        if (depth > 0) {
          EXPECT_GE(count, minFill) << "node " << id << " at depth " << depth;
        }
        std::vector<NodeEntry> entries = EntriesOf(node);
        for (size_t i = 0; i < entries.size(); ++i) {
          if (i > 0) {
            ASSERT_LT(entries[i - 1].key, entries[i].key) << "node " << id;
          }
          if (low) {
            ASSERT_GE(entries[i].key, *low) << "node " << id;
          }
          if (high) {
            ASSERT_LT(entries[i].key, *high) << "node " << id;
          }
        }
        if (depth + 1 == h.height) {
          shape.leafDepths.insert(depth);
          for (const NodeEntry& e : entries) {
            if (havePrevious) {
              ASSERT_LT(previous, e.key);
            }
            previous = e.key;
            havePrevious = true;
            shape.entries[e.key] = e.value;
          }
          return;
        }
        ASSERT_GT(count, depth == 0 ? 1u : 0u) << "internal node " << id;
        for (size_t i = 0; i < entries.size(); ++i) {
          std::optional<DWORD> childLow = i == 0 ? low : std::optional<DWORD>(entries[i].key);
          std::optional<DWORD> childHigh = i + 1 < entries.size() ? std::optional<DWORD>(entries[i + 1].key) : high;
          walk(entries[i].value, depth + 1, childLow, childHigh);
          if (::testing::Test::HasFatalFailure()) return;
        }
      };
  if (h.height < 1 || h.height > 32) {
    ADD_FAILURE() << "height " << h.height;
    return shape;
  }
  walk(h.root, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(shape.entries.size(), h.count);
  return shape;
}

// A tree of either kind on a memory stream. `nodeBytes` is the block length of a block
// tree or the node size of a stream tree; a size other than the standard one is patched
// into the header before the tree is opened, so small nodes make deep trees.
enum class TreeKind { Blocks, Stream };

struct TreeRig {
  TreeKind kind = TreeKind::Blocks;
  DWORD nodeBytes = 4096;
  ComPtr<CStreamBuffer> stream;
  ComPtr<IBlockStorage> storage;  // block trees
  DWORD head = 0;                 // block trees
  ComPtr<CBPlusTree> tree;

  TreeView View() const { return kind == TreeKind::Blocks ? BlockTreeView(storage.Get(), head) : StreamTreeView(stream.Get()); }
  ComPtr<CBPlusTree> OpenAnother() const {
    return kind == TreeKind::Blocks ? OpenBlockTree(storage.Get(), head) : OpenStreamTree(stream.Get());
  }
  // Entries every node but the root holds at least: half the smallest node's capacity
  // (in a block tree the head node room is 40 bytes smaller than a block).
  DWORD MinFill() const {
    DWORD smallest = kind == TreeKind::Blocks ? nodeBytes - 16 - 40 : nodeBytes;
    return (smallest - 4) / 8 / 2;
  }
};

inline TreeRig MakeRig(TreeKind kind, DWORD nodeBytes = 4096) {
  TreeRig rig;
  rig.kind = kind;
  rig.nodeBytes = nodeBytes;
  rig.stream = NewMemoryStream();
  if (kind == TreeKind::Blocks) {
    rig.storage = NewBlockStorage(rig.stream.Get(), nodeBytes);
    if (!rig.storage) return rig;
    rig.head = NewBlockTree(rig.storage.Get());
  } else {
    EXPECT_EQ(CreateStreamTree(rig.stream.Get()), S_OK);
    if (nodeBytes != 4096) WriteLe32At(rig.stream.Get(), 4, nodeBytes);
  }
  rig.tree = rig.OpenAnother();
  EXPECT_TRUE(rig.tree);
  return rig;
}

inline const char* KindName(TreeKind kind) { return kind == TreeKind::Blocks ? "blocks" : "stream"; }

// Keys and values in walk order, through EnumKeys.
inline std::vector<std::pair<DWORD, DWORD>> Enumerate(IKeyStore* tree) {
  std::vector<std::pair<DWORD, DWORD>> all;
  auto collect = [](void* context, IKey* key, void* value, DWORD size) -> LONG {
    EXPECT_EQ(size, 4u);
    DWORD k = *static_cast<DWORD*>(key->GetData()), v = 0;
    std::memcpy(&v, value, 4);
    static_cast<std::vector<std::pair<DWORD, DWORD>>*>(context)->push_back({k, v});
    return 1;
  };
  EXPECT_EQ(tree->EnumKeys(collect, &all), S_OK);
  return all;
}

}  // namespace engine_test
