#include "storage/engine/tree/bplus_tree.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "storage/engine/tree/bplus_tree_blocks.h"
#include "storage/engine/base/coding.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

// Capacities of the standard geometry: a head node room, a block, a stream node.
constexpr DWORD kHeadCapacity = 504;
constexpr DWORD kBlockCapacity = 509;

class BlockTreeTest : public ::testing::Test {
 protected:
  void InsertRange(DWORD first, DWORD last) {
    for (DWORD k = first; k <= last; ++k) ASSERT_EQ(Insert(rig.tree.Get(), k, k * 10), 1) << k;
  }
  TreeHeaderFields Header() { return HeaderOf(rig.View()); }
  std::vector<NodeEntry> Node(DWORD id) { return EntriesOf(rig.View().readNode(id)); }
  static std::vector<DWORD> Keys(const std::vector<NodeEntry>& entries) {
    std::vector<DWORD> keys;
    for (const NodeEntry& e : entries) keys.push_back(e.key);
    return keys;
  }
  static std::vector<DWORD> Range(DWORD first, DWORD last) {
    std::vector<DWORD> keys;
    for (DWORD k = first; k <= last; ++k) keys.push_back(k);
    return keys;
  }
  void CheckShape() { CheckTree(rig.View(), rig.MinFill()); }

  TempRoot root;
  TreeRig rig = MakeRig(TreeKind::Blocks);
};

TEST_F(BlockTreeTest, NewTreesAreLaidOutByteForByte) {
  // Block tree: owner bytes kept, header at 8, head flag word 0 at 36, an empty root at 40.
  Bytes head(4080);
  ASSERT_EQ(rig.storage->ReadBlock(rig.head, 0, head.data(), 4080), 4080u);
  Bytes expected(4080, 0);
  const DWORD header[] = {0x00010002, 4080, 4, 1, rig.head, 0, 0};
  for (int i = 0; i < 7; ++i) PutLe32(expected.data() + 8 + 4 * i, header[i]);
  EXPECT_EQ(head, expected);

  // Stream tree: the header, then a zeroed 4096-byte root leaf at 28.
  auto stream = NewMemoryStream();
  ASSERT_EQ(CreateStreamTree(stream.Get()), S_OK);
  expected.assign(28 + 4096, 0);
  const DWORD streamHeader[] = {0x00010002, 4096, 4, 1, 28, 0, 0};
  for (int i = 0; i < 7; ++i) PutLe32(expected.data() + 4 * i, streamHeader[i]);
  EXPECT_EQ(ReadAll(stream.Get()), expected);

  EXPECT_EQ(CreateBlockTree(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(CreateStreamTree(nullptr), E_INVALIDARG);
}

TEST_F(BlockTreeTest, FullHeadRootSplitsIntoHalvesUnderANewRoot) {
  InsertRange(0, kHeadCapacity - 1);
  TreeHeaderFields h = Header();
  EXPECT_EQ(h.height, 1u);
  EXPECT_EQ(h.root, rig.head);
  EXPECT_EQ(Node(rig.head).size(), kHeadCapacity);

  ASSERT_EQ(Insert(rig.tree.Get(), 504, 5040), 1);
  h = Header();
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(h.count, 505u);
  EXPECT_NE(h.root, rig.head);
  std::vector<NodeEntry> top = Node(h.root);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].key, 0u);
  EXPECT_EQ(top[0].value, rig.head);
  EXPECT_EQ(top[1].key, 252u);
  EXPECT_EQ(Keys(Node(rig.head)), Range(0, 251));
  EXPECT_EQ(Keys(Node(top[1].value)), Range(252, 504));
  EXPECT_EQ(Node(top[1].value).back().value, 5040u);
  CheckShape();
}

TEST_F(BlockTreeTest, PresentKeysAreNotInsertedAndAbsentKeysNotRemoved) {
  for (TreeKind kind : {TreeKind::Blocks, TreeKind::Stream}) {
    SCOPED_TRACE(KindName(kind));
    TreeRig r = MakeRig(kind);
    IKeyStore* tree = r.tree.Get();
    EXPECT_EQ(Insert(tree, 5, 50), 1);
    Bytes before = ReadAll(r.stream.Get());
    EXPECT_EQ(Insert(tree, 5, 51), 0);
    EXPECT_EQ(Remove(tree, 6), 0);
    EXPECT_EQ(ReadAll(r.stream.Get()), before);
    EXPECT_EQ(Find(tree, 5), 50u);
    EXPECT_EQ(tree->GetCount(), 1u);
    EXPECT_EQ(Remove(tree, 5), 1);
    EXPECT_EQ(Remove(tree, 5), 0);
    EXPECT_EQ(tree->GetCount(), 0u);
    EXPECT_EQ(Find(tree, 5), std::nullopt);
  }
}

TEST_F(BlockTreeTest, LookUpHandsOutTheValueAndTheStoredKey) {
  InsertRange(0, 600);
  CUINTKey key(7);
  DWORD value = 0xAAAA, size = 2;
  EXPECT_EQ(rig.tree->LookUp(&key, 0, &value, &size, nullptr), 1);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 0xAAAAu) << "a buffer under 4 bytes is left alone";
  IKey* found = nullptr;
  EXPECT_EQ(rig.tree->LookUp(&key, 0, nullptr, nullptr, &found), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetType(), KEY_TYPE_UINT);
  EXPECT_EQ(found->Compare(&key, 0), 0);
  found->Release();

  CDWORDKey otherType(7);
  EXPECT_EQ(rig.tree->LookUp(&otherType, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(rig.tree->Insert(&otherType, &value, 4), 0);
  EXPECT_EQ(rig.tree->Insert(&key, &value, 8), 0);
  EXPECT_EQ(rig.tree->GetKeySize(), -1);
  EXPECT_EQ(rig.tree->GetValueSize(), 4);
  EXPECT_EQ(rig.tree->Reserved(), E_NOTIMPL);
  EXPECT_EQ(rig.tree->Reload(), S_OK);
  EXPECT_EQ(rig.tree->Flush(), S_OK);
}

// FindUInt searches the blocks' bytes and answers as LookUp does, present or absent,
// below, between and above the keys, through the head root and through block nodes.
TEST_F(BlockTreeTest, FindUIntAnswersAsLookUp) {
  auto* blocks = static_cast<CBPlusTreeBlocks*>(rig.tree.Get());
  DWORD value = 0;
  EXPECT_EQ(blocks->FindUInt(5, &value), S_FALSE) << "empty tree";
  for (DWORD k = 2; k <= 3000; k += 2) ASSERT_EQ(Insert(rig.tree.Get(), k, k * 10 + 1), 1) << k;
  ASSERT_EQ(Header().height, 2u);
  for (DWORD k = 0; k <= 3002; ++k) {
    value = 0;
    const HRESULT hr = blocks->FindUInt(k, &value);
    const std::optional<DWORD> expected = Find(rig.tree.Get(), k);
    if (expected) {
      EXPECT_EQ(hr, S_OK) << k;
      EXPECT_EQ(value, *expected) << k;
    } else {
      EXPECT_EQ(hr, S_FALSE) << k;
    }
  }
  EXPECT_EQ(blocks->FindUInt(0xFFFFFFFF, &value), S_FALSE);
  EXPECT_EQ(blocks->FindUInt(2, nullptr), E_INVALIDARG);
}

TEST_F(BlockTreeTest, KeysBelowEveryKeyGoThroughTheFirstEntry) {
  InsertRange(1, 505);
  ASSERT_EQ(Header().height, 2u);
  EXPECT_EQ(Find(rig.tree.Get(), 0), std::nullopt);
  ASSERT_EQ(Insert(rig.tree.Get(), 0, 7), 1);
  EXPECT_EQ(Node(rig.head).front().key, 0u);
  EXPECT_EQ(Find(rig.tree.Get(), 0), 7u);
  CheckShape();
}

TEST_F(BlockTreeTest, EnumKeysWalksInOrderAndStopsAtAZeroResult) {
  InsertRange(0, 1500);
  auto all = Enumerate(rig.tree.Get());
  ASSERT_EQ(all.size(), 1501u);
  for (DWORD k = 0; k <= 1500; ++k) EXPECT_EQ(all[k], std::make_pair(k, k * 10));

  DWORD seen = 0;
  auto stopAt600 = [](void* context, IKey*, void*, DWORD) -> LONG { return ++*static_cast<DWORD*>(context) < 600; };
  EXPECT_EQ(rig.tree->EnumKeys(stopAt600, &seen), S_OK);
  EXPECT_EQ(seen, 600u);
}

TEST_F(BlockTreeTest, UnderFullLeafMergesAndTheRootShrinks) {
  InsertRange(0, 504);  // head 0..251, right leaf 252..504
  DWORD oldRoot = Header().root;
  DWORD rightLeaf = Node(oldRoot)[1].value;
  DWORD freeBefore = ReadStorageHeader(rig.stream.Get()).freeCount;

  ASSERT_EQ(Remove(rig.tree.Get(), 0), 1);  // the head leaf drops below 252 and takes its sibling in
  TreeHeaderFields h = Header();
  EXPECT_EQ(h.height, 1u);
  EXPECT_EQ(h.root, rig.head);
  EXPECT_EQ(h.count, 504u);
  EXPECT_EQ(Keys(Node(rig.head)), Range(1, 504));
  // The emptied leaf and the old root went to the free chain (with a chain block).
  EXPECT_EQ(ReadStorageHeader(rig.stream.Get()).freeCount, freeBefore + 3);
  DWORD next = 0;
  ASSERT_EQ(rig.storage->AllocateBlock(BLOCK_LINK_NONE, &next), S_OK);
  EXPECT_EQ(next, oldRoot);
  ASSERT_EQ(rig.storage->AllocateBlock(BLOCK_LINK_NONE, &next), S_OK);
  EXPECT_EQ(next, rightLeaf);
}

// The sibling fits a block but not the smaller head node: the pair is evened out.
TEST_F(BlockTreeTest, HeadNodeWithoutRoomForItsSiblingBorrowsInstead) {
  InsertRange(0, 508);  // head 0..251, right leaf 252..508 (257 entries)
  DWORD rightLeaf = Node(Header().root)[1].value;
  ASSERT_EQ(Remove(rig.tree.Get(), 0), 1);
  TreeHeaderFields h = Header();
  EXPECT_EQ(h.count, 508u);
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(Keys(Node(rig.head)), Range(1, 254));
  EXPECT_EQ(Keys(Node(rightLeaf)), Range(255, 508));
  std::vector<NodeEntry> top = Node(h.root);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1].key, 255u);
  EXPECT_EQ(top[1].value, rightLeaf);
  for (DWORD k = 1; k <= 508; ++k) ASSERT_EQ(Find(rig.tree.Get(), k), k * 10) << k;
  CheckShape();
}

// The head node on the left cannot take its right sibling and cannot lend it enough:
// it is put in front of the sibling, its room is marked free and the next node uses it.
TEST_F(BlockTreeTest, SmallLeftHeadNodeMovesIntoItsSiblingAndItsRoomIsReused) {
  InsertRange(0, 505);  // head 0..251, right leaf 252..505 (254 entries)
  DWORD rightLeaf = Node(Header().root)[1].value;
  ASSERT_EQ(Remove(rig.tree.Get(), 300), 1);
  TreeHeaderFields h = Header();
  EXPECT_EQ(h.height, 1u);
  EXPECT_EQ(h.root, rightLeaf);
  EXPECT_EQ(h.count, 505u);
  EXPECT_EQ(Node(rightLeaf).size(), 505u);
  EXPECT_EQ(BlockTreeHeadFlags(rig.storage.Get(), rig.head), 1u);

  InsertRange(506, 510);  // the root leaf fills (509) and splits
  h = Header();
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(BlockTreeHeadFlags(rig.storage.Get(), rig.head), 0u);
  std::vector<NodeEntry> top = Node(h.root);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].value, rightLeaf);
  EXPECT_EQ(top[1].value, rig.head) << "the new right half lives in the head node room";
  EXPECT_EQ(Node(rightLeaf).size(), kBlockCapacity / 2);
  CheckShape();
  for (DWORD k = 0; k <= 510; ++k) ASSERT_EQ(Find(rig.tree.Get(), k), k == 300 ? std::nullopt : std::optional(k * 10));
}

// The last leaf has no right sibling: under-full, it takes the upper part of its fuller
// left sibling, and its separator becomes its new first key.
TEST_F(BlockTreeTest, UnderFullLastLeafBorrowsFromItsLeftSibling) {
  for (DWORD k = 0; k <= 1008; k += 2) ASSERT_EQ(Insert(rig.tree.Get(), k, k * 10), 1) << k;
  DWORD rightLeaf = Node(Header().root)[1].value;  // head 0..502, right leaf 504..1008 (253)
  for (DWORD k = 1; k <= 503; k += 2) ASSERT_EQ(Insert(rig.tree.Get(), k, k * 10), 1) << k;
  ASSERT_EQ(Keys(Node(rig.head)), Range(0, 503));  // full: 504 entries

  ASSERT_EQ(Remove(rig.tree.Get(), 1008), 1);  // 252 left: the pair of 756 is evened out
  TreeHeaderFields h = Header();
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(h.count, 756u);
  EXPECT_EQ(Keys(Node(rig.head)), Range(0, 377));
  std::vector<DWORD> right = Range(378, 503);
  for (DWORD k = 504; k <= 1006; k += 2) right.push_back(k);
  EXPECT_EQ(Keys(Node(rightLeaf)), right);
  std::vector<NodeEntry> top = Node(h.root);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].value, rig.head);
  EXPECT_EQ(top[1].key, 378u);
  EXPECT_EQ(top[1].value, rightLeaf);
  for (DWORD k = 0; k <= 1008; ++k) {
    const bool present = k < 504 || (k % 2 == 0 && k < 1008);
    ASSERT_EQ(Find(rig.tree.Get(), k), present ? std::optional(k * 10) : std::nullopt) << k;
  }
  CheckShape();
}

TEST_F(BlockTreeTest, RemoveAllGivesBackEveryNodeButTheRoot) {
  InsertRange(0, 2000);
  TreeHeaderFields h = Header();
  ASSERT_EQ(h.height, 2u);
  std::vector<NodeEntry> leaves = Node(h.root);
  DWORD freeBefore = ReadStorageHeader(rig.stream.Get()).freeCount;

  ASSERT_EQ(rig.tree->RemoveAll(), S_OK);
  TreeHeaderFields after = Header();
  EXPECT_EQ(after.height, 1u);
  EXPECT_EQ(after.count, 0u);
  EXPECT_EQ(after.root, h.root);
  EXPECT_TRUE(Node(h.root).empty());
  EXPECT_EQ(BlockTreeHeadFlags(rig.storage.Get(), rig.head), 1u) << "the head leaf's room is free";
  // Every other leaf is on the free chain, with one chain block.
  EXPECT_EQ(ReadStorageHeader(rig.stream.Get()).freeCount, freeBefore + (leaves.size() - 1) + 1);
  EXPECT_EQ(rig.tree->GetCount(), 0u);
  EXPECT_TRUE(Enumerate(rig.tree.Get()).empty());

  InsertRange(0, 600);
  CheckShape();
}

TEST_F(BlockTreeTest, StreamTreeReusesFreedNodes) {
  TreeRig r = MakeRig(TreeKind::Stream);
  for (DWORD k = 0; k < 3000; ++k) ASSERT_EQ(Insert(r.tree.Get(), k, k), 1);
  UINT64 length = r.stream->GetLength();
  ASSERT_EQ(r.tree->RemoveAll(), S_OK);
  EXPECT_NE(HeaderOf(r.View()).freeHead, 0u);
  for (DWORD k = 0; k < 3000; ++k) ASSERT_EQ(Insert(r.tree.Get(), k, k + 1), 1);
  EXPECT_EQ(r.stream->GetLength(), length);
  CheckTree(r.View(), r.MinFill());
  EXPECT_EQ(Find(r.tree.Get(), 2999), 3000u);
}

// A stream tree's free nodes: the header names the first, the first 4 bytes of each name
// the next, and 0 ends the list; every node but the root (which keeps its id) is on it
// after RemoveAll.
TEST_F(BlockTreeTest, StreamTreeFreeListLinks) {
  TreeRig r = MakeRig(TreeKind::Stream);
  for (DWORD k = 0; k < 3000; ++k) ASSERT_EQ(Insert(r.tree.Get(), k, k), 1);
  const UINT64 length = r.stream->GetLength();
  ASSERT_EQ((length - 28) % 4096, 0u);
  const DWORD nodes = static_cast<DWORD>((length - 28) / 4096);
  ASSERT_GT(nodes, 2u);
  const DWORD root = HeaderOf(r.View()).root;
  ASSERT_EQ(r.tree->RemoveAll(), S_OK);

  std::set<DWORD> expected, seen;
  for (DWORD i = 0; i < nodes; ++i) expected.insert(28 + 4096 * i);
  expected.erase(root);
  for (DWORD id = HeaderOf(r.View()).freeHead; id != 0;) {
    ASSERT_TRUE(expected.count(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "node " << id << " listed twice";
    BYTE link[4];
    ASSERT_EQ(r.stream->Seek(id, STREAM_SEEK_BEGIN), 1);
    ASSERT_EQ(r.stream->Read(link, 4), 4u);
    id = coding::GetU32(link);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(HeaderOf(r.View()).root, root);
}

TEST_F(BlockTreeTest, OperationsWithoutStorageAreRefused) {
  auto blocks = ComPtr<CBPlusTreeBlocks>::Attach(new CBPlusTreeBlocks);
  auto stream = ComPtr<CBPlusTreeKeyStore>::Attach(new CBPlusTreeKeyStore);
  EXPECT_EQ(blocks->InitData(nullptr, 0), E_UNEXPECTED);
  EXPECT_EQ(stream->InitData(nullptr), E_UNEXPECTED);
  for (CBPlusTree* tree : {static_cast<CBPlusTree*>(blocks.Get()), static_cast<CBPlusTree*>(stream.Get())}) {
    EXPECT_EQ(Insert(tree, 1, 1), 0);
    EXPECT_EQ(Find(tree, 1), std::nullopt);
    EXPECT_EQ(tree->GetCount(), 0u);
    EXPECT_EQ(tree->RemoveAll(), E_UNEXPECTED);
    EXPECT_EQ(tree->Flush(), E_UNEXPECTED);
  }
}

}  // namespace
