// Randomized inserts and removes on both tree kinds, checked against std::map and
// against the tree's structure read straight from its storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::TempRoot;

namespace {

struct ModelCase {
  TreeKind kind;
  DWORD nodeBytes;  // block length, or stream node size
  DWORD keyRange;
  DWORD minHeight;  // the height the run must reach at least once
};

std::string CaseName(const ::testing::TestParamInfo<ModelCase>& info) {
  return std::string(KindName(info.param.kind)) + "_" + std::to_string(info.param.nodeBytes);
}

class TreeModelTest : public ::testing::TestWithParam<ModelCase> {
 protected:
  void Verify(const std::map<DWORD, DWORD>& model, std::mt19937& rng) {
    TreeShape shape = CheckTree(rig.View(), rig.MinFill());
    if (HasFatalFailure()) return;
    ASSERT_EQ(shape.entries, model);
    EXPECT_EQ(shape.leafDepths, std::set<DWORD>{shape.height - 1}) << "every leaf at the same depth";
    maxHeight = std::max(maxHeight, shape.height);
    EXPECT_EQ(rig.tree->GetCount(), model.size());
    auto walked = Enumerate(rig.tree.Get());
    const std::vector<std::pair<DWORD, DWORD>> ordered(model.begin(), model.end());
    ASSERT_EQ(walked, ordered);
    for (int i = 0; i < 50; ++i) {
      DWORD k = rng() % GetParam().keyRange;
      auto it = model.find(k);
      ASSERT_EQ(Find(rig.tree.Get(), k), it == model.end() ? std::nullopt : std::optional(it->second)) << k;
    }
  }

  TempRoot root;
  TreeRig rig = MakeRig(GetParam().kind, GetParam().nodeBytes);
  DWORD maxHeight = 0;
};

TEST_P(TreeModelTest, MatchesAnOrderedMap) {
  const ModelCase& c = GetParam();
  ASSERT_TRUE(rig.tree);
  std::mt19937 rng(20240 + c.nodeBytes);
  std::map<DWORD, DWORD> model;

  // Grow with a bias to inserts, then churn, then drain in random order.
  for (int op = 0; op < 8000; ++op) {
    DWORD k = rng() % c.keyRange;
    bool insert = DWORD(rng() % 100) < (op < 4000 ? 75u : 50u);
    if (insert) {
      DWORD v = rng();
      bool fresh = model.emplace(k, v).second;
      ASSERT_EQ(Insert(rig.tree.Get(), k, v), fresh ? 1 : 0) << "op " << op;
    } else {
      ASSERT_EQ(Remove(rig.tree.Get(), k), LONG(model.erase(k))) << "op " << op;
    }
    if (op % 500 == 499) {
      ASSERT_NO_FATAL_FAILURE(Verify(model, rng)) << "op " << op;
    }
  }
  std::vector<DWORD> keys;
  for (const auto& [k, v] : model) keys.push_back(k);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(Remove(rig.tree.Get(), keys[i]), 1) << keys[i];
    model.erase(keys[i]);
    if (i % 250 == 249) {
      ASSERT_NO_FATAL_FAILURE(Verify(model, rng));
    }
  }
  ASSERT_NO_FATAL_FAILURE(Verify(model, rng));
  EXPECT_EQ(HeaderOf(rig.View()).height, 1u);
  EXPECT_EQ(HeaderOf(rig.View()).count, 0u);
  EXPECT_GE(maxHeight, c.minHeight);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, TreeModelTest,
                         ::testing::Values(
                             // The file's own geometry: head node 504, blocks 509, stream nodes 511.
                             ModelCase{TreeKind::Blocks, 4096, 6000, 2}, ModelCase{TreeKind::Stream, 4096, 6000, 2},
                             // Small nodes for deep trees: blocks of 20 entries with a head
                             // node of 15; stream nodes of 4 and of 5 entries.
                             ModelCase{TreeKind::Blocks, 180, 3000, 3}, ModelCase{TreeKind::Stream, 36, 3000, 5},
                             ModelCase{TreeKind::Stream, 44, 3000, 4}),
                         CaseName);

}  // namespace
