// Two tree objects on one tree, as two processes have: each sees what the other did to
// the root, because every operation reads the tree header again.
#include <gtest/gtest.h>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

struct SharedTrees {
  ComPtr<CBPlusTree> a, b;
  std::function<TreeView()> view;
  DWORD capacity;  // of the root node while it is the only node
  DWORD minFill;
};

void RootSplitAndShrinkAreSeenByTheOther(SharedTrees& t) {
  // Both objects were opened while the root was a lone leaf.
  for (DWORD k = 0; k < t.capacity; ++k) ASSERT_EQ(Insert(t.a.Get(), k, k), 1) << k;
  EXPECT_EQ(t.b->GetCount(), t.capacity);
  ASSERT_EQ(Insert(t.a.Get(), t.capacity, t.capacity), 1);  // a splits the root
  ASSERT_EQ(HeaderOf(t.view()).height, 2u);

  for (DWORD k = t.capacity + 1; k <= 1500; ++k) ASSERT_EQ(Insert(t.b.Get(), k, k), 1) << k;
  for (DWORD k = 0; k <= 1500; ++k) ASSERT_EQ(Find(t.a.Get(), k), k) << k;
  EXPECT_EQ(t.a->GetCount(), 1501u);
  CheckTree(t.view(), t.minFill);

  for (DWORD k = 0; k < 1400; ++k) ASSERT_EQ(Remove(t.b.Get(), k), 1) << k;  // b shrinks it
  EXPECT_EQ(HeaderOf(t.view()).height, 1u);
  EXPECT_EQ(t.a->GetCount(), 101u);
  ASSERT_EQ(Insert(t.a.Get(), 5000, 5), 1);
  EXPECT_EQ(Find(t.b.Get(), 5000), 5u);
  EXPECT_EQ(Find(t.b.Get(), 1399), std::nullopt);
  EXPECT_EQ(Find(t.a.Get(), 1400), 1400u);
  auto shape = CheckTree(t.view(), t.minFill);
  EXPECT_EQ(shape.entries.size(), 102u);
}

// Two processes' stacks: each its own file stream and block storage on one file.
TEST(SharedTree, BlockTreesOnTwoOpeningsOfOneFile) {
  TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  auto fileA = OpenFileStream(path, true);
  ASSERT_TRUE(fileA);
  auto storageA = NewBlockStorage(fileA.Get());
  DWORD head = NewBlockTree(storageA.Get());
  auto fileB = OpenFileStream(path, false);
  ASSERT_TRUE(fileB);
  auto storageB = OpenBlockStorage(fileB.Get());
  ASSERT_TRUE(storageB);

  SharedTrees t;
  t.a = OpenBlockTree(storageA.Get(), head);
  t.b = OpenBlockTree(storageB.Get(), head);
  ASSERT_TRUE(t.a && t.b);
  t.view = [&] { return BlockTreeView(storageA.Get(), head); };
  t.capacity = 504;
  t.minFill = 252;
  RootSplitAndShrinkAreSeenByTheOther(t);
}

TEST(SharedTree, StreamTreesOnOneStream) {
  TempRoot root;
  auto stream = NewMemoryStream();
  ASSERT_EQ(CreateStreamTree(stream.Get()), S_OK);
  SharedTrees t;
  t.a = OpenStreamTree(stream.Get());
  t.b = OpenStreamTree(stream.Get());
  ASSERT_TRUE(t.a && t.b);
  t.view = [&] { return StreamTreeView(stream.Get()); };
  t.capacity = 511;
  t.minFill = 255;
  RootSplitAndShrinkAreSeenByTheOther(t);
}

}  // namespace
