// A tree shared by two processes, each with its own stack on the database file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::ChildProcess;
using testing_support::TempRoot;

namespace {

TEST(TreeProcesses, EachSeesTheOthersSplitsAndShrinks) {
  TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  auto file = OpenFileStream(path, true);
  ASSERT_TRUE(file);
  auto storage = NewBlockStorage(file.Get());
  DWORD head = NewBlockTree(storage.Get());
  auto tree = OpenBlockTree(storage.Get(), head);
  ASSERT_TRUE(tree);

  ChildProcess peer = ChildProcess::Start("tree_peer_helper", {path, std::to_string(head)});
  ASSERT_TRUE(peer.WaitForLine("ready"));

  // The peer fills the root leaf; this process splits it and keeps going.
  ASSERT_TRUE(peer.WriteLine("insert 0 503"));
  EXPECT_EQ(peer.ReadLine().value_or(""), "done 504");
  for (DWORD k = 504; k <= 1500; ++k) ASSERT_EQ(Insert(tree.Get(), k, k), 1) << k;
  ASSERT_TRUE(peer.WriteLine("find 0 1500"));
  EXPECT_EQ(peer.ReadLine().value_or(""), "found");

  // The peer shrinks the tree back to one level; this process works on the new root.
  ASSERT_TRUE(peer.WriteLine("remove 0 1300"));
  EXPECT_EQ(peer.ReadLine().value_or(""), "done 200");
  EXPECT_EQ(HeaderOf(BlockTreeView(storage.Get(), head)).height, 1u);
  EXPECT_EQ(tree->GetCount(), 200u);
  for (DWORD k = 2000; k <= 2600; ++k) ASSERT_EQ(Insert(tree.Get(), k, k), 1) << k;

  // A writer killed after its inserts leaves a tree the other process reads whole.
  ASSERT_TRUE(peer.WriteLine("insert 3000 3999"));
  EXPECT_EQ(peer.ReadLine().value_or(""), "done 1801");
  peer.Kill(SIGKILL);
  int status = peer.Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  for (DWORD k = 3000; k <= 3999; ++k) ASSERT_EQ(Find(tree.Get(), k), k) << k;
  TreeShape shape = CheckTree(BlockTreeView(storage.Get(), head), 252);
  EXPECT_EQ(shape.entries.size(), 1801u);
}

}  // namespace
