// Damaged trees: counts, sizes and node ids read from storage are bounded, so a damaged
// tree fails its operations instead of crashing or writing where it should not.
#include <gtest/gtest.h>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

// Even keys 0..2000: two levels in both kinds.
TreeRig FilledRig(TreeKind kind) {
  TreeRig rig = MakeRig(kind);
  // Only even keys are stored, so an odd key such as 1001 is absent and an undamaged tree would
  // accept its insert.
  for (DWORD k = 0; k <= 2000; k += 2) EXPECT_EQ(Insert(rig.tree.Get(), k, k), 1);
  EXPECT_EQ(HeaderOf(rig.View()).height, 2u);
  return rig;
}

// Where the header and a node's bytes lie in the rig's storage.
UINT64 HeaderAt(const TreeRig& rig) {
  // A block tree's header sits 8 bytes into the head block's payload, which starts 16 bytes into
  // its 4096-byte block; for head 3 that is kAreaStart + 12288 + 24. A stream tree's header starts
  // at offset 0.
  return rig.kind == TreeKind::Blocks ? kAreaStart + UINT64(rig.head) * 4096 + 16 + 8 : 0;
}
UINT64 NodeAt(const TreeRig& rig, DWORD id) {
  if (rig.kind == TreeKind::Stream) return id;
  // Stream node ids are byte offsets into the stream. In the head block the node follows the
  // header and the flag word, 40 bytes into the payload.
  return kAreaStart + UINT64(id) * 4096 + 16 + (id == rig.head ? 40 : 0);
}
void PatchHeader(TreeRig& rig, DWORD field, DWORD value) { WriteLe32At(rig.stream.Get(), HeaderAt(rig) + field, value); }
DWORD Root(const TreeRig& rig) { return HeaderOf(rig.View()).root; }
// With height 2 the root's first entry holds the id of the leftmost leaf, the leaf that holds key
// 0.
DWORD FirstLeaf(const TreeRig& rig) { return EntriesOf(rig.View().readNode(Root(rig)))[0].value; }

struct CorruptCase {
  const char* name;
  TreeKind kind;
  std::function<void(TreeRig&)> corrupt;
  bool headerRefused;    // a new tree object cannot open the tree
  bool removeAllFails;   // RemoveAll notices it before changing anything
  DWORD present;         // a stored key whose descent meets the damage
};

TEST(CorruptTree, DamageFailsTheOperationsThatMeetIt) {
  constexpr DWORD kKeyType = 0, kNodeSize = 4, kValueSize = 8, kHeight = 12, kRoot = 16;
  // Header damage is refused when a tree object opens the tree. Node damage only shows when a
  // descent reads that node, so the leaf cases search key 0, which lies in the first leaf.
  const CorruptCase cases[] = {
      {"height 0", TreeKind::Blocks, [](TreeRig& r) { PatchHeader(r, kHeight, 0); }, true, true, 1000},
      {"height above the bound", TreeKind::Blocks, [](TreeRig& r) { PatchHeader(r, kHeight, 33); }, true, true, 1000},
      {"height all ones", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kHeight, 0xFFFFFFFF); }, true, true, 1000},
      {"value size 8", TreeKind::Blocks, [](TreeRig& r) { PatchHeader(r, kValueSize, 8); }, true, true, 1000},
      {"text key type", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kKeyType, KEY_TYPE_STRING); }, true, true, 1000},
      {"unknown key type", TreeKind::Blocks, [](TreeRig& r) { PatchHeader(r, kKeyType, 0x12345678); }, true, true, 1000},
      {"node size above the bound", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kNodeSize, 0x7FFFFFFF); }, true,
       true, 1000},
      {"node size below two entries", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kNodeSize, 19); }, true, true,
       1000},
      {"root beyond the blocks", TreeKind::Blocks, [](TreeRig& r) { PatchHeader(r, kRoot, 5000); }, false, true, 1000},
      {"root beyond the stream", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kRoot, 0x7FFFFFF0); }, false, true,
       1000},
      {"root inside the header", TreeKind::Stream, [](TreeRig& r) { PatchHeader(r, kRoot, 4); }, false, true, 1000},
      {"root count above its capacity", TreeKind::Blocks,
       [](TreeRig& r) { WriteLe32At(r.stream.Get(), NodeAt(r, Root(r)), 510); }, false, true, 1000},
      {"leaf count all ones", TreeKind::Blocks,
       [](TreeRig& r) { WriteLe32At(r.stream.Get(), NodeAt(r, FirstLeaf(r)), 0xFFFFFFFF); }, false, false, 0},
      {"leaf count above its capacity", TreeKind::Stream,
       [](TreeRig& r) { WriteLe32At(r.stream.Get(), NodeAt(r, FirstLeaf(r)), 512); }, false, false, 0},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    TreeRig rig = FilledRig(c.kind);
    c.corrupt(rig);
    Bytes before = ReadAll(rig.stream.Get());
    // This object passed its header checks before the damage, so each operation has to check what
    // it reads again.
    IKeyStore* tree = rig.tree.Get();  // opened before the damage

    EXPECT_EQ(!rig.OpenAnother(), c.headerRefused);
    EXPECT_EQ(Find(tree, c.present), std::nullopt);
    // 1001 is absent, so a result of 0 means the insert was refused, not that the key was already
    // present.
    EXPECT_EQ(Insert(tree, c.present + 1, 1), 0);
    EXPECT_EQ(Remove(tree, c.present), 0);
    // The callback always returns 1 to go on, so E_FAIL can only come from the damage and not from
    // an early stop.
    EXPECT_EQ(tree->EnumKeys([](void*, IKey*, void*, DWORD) -> LONG { return 1; }, nullptr), E_FAIL);
    if (c.headerRefused) {
      EXPECT_EQ(tree->GetCount(), 0u);
    }
    if (c.removeAllFails) {
      EXPECT_EQ(tree->RemoveAll(), E_FAIL);
    }
    // A byte-for-byte match shows that no failed operation wrote anything.
    EXPECT_EQ(ReadAll(rig.stream.Get()), before);
  }
}

// An internal entry that leads back to the root: walks notice the second visit.
TEST(CorruptTree, ChildLeadingBackToTheRootStopsTheWalks) {
  for (TreeKind kind : {TreeKind::Blocks, TreeKind::Stream}) {
    SCOPED_TRACE(KindName(kind));
    TempRoot root;
    TreeRig rig = FilledRig(kind);
    // The offset skips the 4-byte count, entry 0's key and value (8 bytes) and entry 1's key,
    // which lands on entry 1's child id.
    WriteLe32At(rig.stream.Get(), NodeAt(rig, Root(rig)) + 4 + 8 + 4, Root(rig));  // entry 1's child
    Bytes before = ReadAll(rig.stream.Get());
    EXPECT_EQ(rig.tree->EnumKeys([](void*, IKey*, void*, DWORD) -> LONG { return 1; }, nullptr), E_FAIL);
    EXPECT_EQ(rig.tree->RemoveAll(), E_FAIL);
    EXPECT_EQ(ReadAll(rig.stream.Get()), before);
  }
}

TEST(CorruptTree, EntryCountAtItsLimitRefusesInserts) {
  TempRoot root;
  TreeRig rig = FilledRig(TreeKind::Blocks);
  // Field 24 holds the entry count. At all ones another insert could not be counted, yet Find
  // still reads the tree.
  PatchHeader(rig, 24, 0xFFFFFFFF);
  Bytes before = ReadAll(rig.stream.Get());
  EXPECT_EQ(Insert(rig.tree.Get(), 1, 1), 0);
  EXPECT_EQ(ReadAll(rig.stream.Get()), before);
  EXPECT_EQ(Find(rig.tree.Get(), 2), 2u);
}

TEST(CorruptTree, FreeNodeListLeadingOutOfTheStreamNeverGrowsIt) {
  TempRoot root;
  TreeRig rig = MakeRig(TreeKind::Stream);
  // Field 20 holds the first free node, here set far past the end of the stream.
  PatchHeader(rig, 20, 0x10000000);
  // The 511 entries fill the root leaf without needing a second node.
  for (DWORD k = 0; k < 511; ++k) ASSERT_EQ(Insert(rig.tree.Get(), k, k), 1);
  UINT64 length = rig.stream->GetLength();
  EXPECT_EQ(Insert(rig.tree.Get(), 511, 511), 0);  // the split needs a node
  EXPECT_EQ(rig.stream->GetLength(), length);
}

}  // namespace
