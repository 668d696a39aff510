/*
 * Drives the tree model with no window: items placed first or last under a parent, whole branches
 * removed by deletion, handles that keep growing, and the observer callback that reports changes.
 * A newly set observer is first told the current tree as inserts and expands, which lets a second
 * TreeControl be rebuilt as a copy through a handle map. The last test inserts from four threads
 * at once and checks the counts, the order within each parent and the observer's order.
 */
#include "transfer_program/shell/tree_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/shell/tree_dump.h"

namespace {

using tree_test::Dump;

class TreeControlTest : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
  TreeControl m_tree;
};

// Parent 0 is the root, so "top" lands above the group although it is inserted last. Dump shows
// the expanded group with '+' and the image given by SetItemImage. FindChild returns 0 when no
// child has the text.
TEST_F(TreeControlTest, PlacesItemsFirstOrLastUnderTheirParent) {
  const HTREEITEM group = m_tree.InsertItem(u"朋友", 0, 0, TreePlace::Last);
  m_tree.InsertItem(u"b", 7, group, TreePlace::Last);
  m_tree.InsertItem(u"a", 7, group, TreePlace::First);
  m_tree.InsertItem(u"c", 7, group, TreePlace::Last);
  m_tree.InsertItem(u"top", 0, 0, TreePlace::First);
  EXPECT_TRUE(m_tree.Expand(group));
  EXPECT_TRUE(m_tree.SetItemImage(group, 1));
  EXPECT_EQ(Dump(m_tree), (std::vector<std::string>{"top|0", "朋友|1+", "  a|7", "  b|7", "  c|7"}));
  EXPECT_EQ(m_tree.FindChild(group, u"b"), m_tree.Children(group)[1]);
  EXPECT_EQ(m_tree.FindChild(group, u"x"), 0u);
}

// Once the group is gone, its child is gone too, so every call on either handle fails. The new
// handle differs from both freed ones and is larger than the survivor's.
TEST_F(TreeControlTest, DeletingAnItemTakesItsBranchAndHandlesAreNotReused) {
  const HTREEITEM group = m_tree.InsertItem(u"g", 0, 0, TreePlace::Last);
  const HTREEITEM child = m_tree.InsertItem(u"x", 7, group, TreePlace::Last);
  const HTREEITEM other = m_tree.InsertItem(u"h", 0, 0, TreePlace::Last);
  EXPECT_TRUE(m_tree.DeleteItem(group));
  EXPECT_EQ(m_tree.Count(), 1u);
  EXPECT_FALSE(m_tree.GetItem(child, nullptr));
  EXPECT_FALSE(m_tree.DeleteItem(child));
  EXPECT_FALSE(m_tree.SetItemText(group, u"y"));
  EXPECT_FALSE(m_tree.SetItemImage(child, 1));
  EXPECT_FALSE(m_tree.Expand(child));
  EXPECT_EQ(m_tree.InsertItem(u"orphan", 7, child, TreePlace::Last), 0u);  // no such parent
  const HTREEITEM again = m_tree.InsertItem(u"new", 0, 0, TreePlace::Last);
  EXPECT_NE(again, group);
  EXPECT_NE(again, child);
  EXPECT_GT(again, other);
  m_tree.DeleteAllItems();
  EXPECT_EQ(m_tree.Count(), 0u);
  EXPECT_TRUE(m_tree.Children(0).empty());
}

// Seven successful calls give seven changes. The second delete of an already removed item adds
// nothing, and DeleteAllItems is reported once, as its own kind.
TEST_F(TreeControlTest, TheObserverReplaysEveryChangeInOrder) {
  std::vector<TreeChange> seen;
  m_tree.SetObserver([&](const TreeChange& change) { seen.push_back(change); });
  const HTREEITEM group = m_tree.InsertItem(u"g", 0, 0, TreePlace::Last);
  const HTREEITEM friendItem = m_tree.InsertItem(u"42", 7, group, TreePlace::First);
  m_tree.SetItemText(friendItem, u"小明");
  m_tree.SetItemImage(group, 1);
  m_tree.Expand(group, true);
  m_tree.DeleteItem(friendItem);
  m_tree.DeleteItem(friendItem);  // gone: nothing told
  m_tree.DeleteAllItems();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].kind, TreeChange::Insert);
  EXPECT_EQ(seen[0].item, group);
  EXPECT_EQ(seen[1].parent, group);
  EXPECT_EQ(seen[1].place, TreePlace::First);
  EXPECT_EQ(seen[1].image, 7);
  EXPECT_EQ(seen[2].kind, TreeChange::SetText);
  EXPECT_EQ(seen[2].text, u"小明");
  EXPECT_EQ(seen[3].kind, TreeChange::SetImage);
  EXPECT_EQ(seen[3].image, 1);
  EXPECT_EQ(seen[4].kind, TreeChange::Expand);
  EXPECT_TRUE(seen[4].expanded);
  EXPECT_EQ(seen[5].kind, TreeChange::Delete);
  EXPECT_EQ(seen[5].item, friendItem);
  EXPECT_EQ(seen[6].kind, TreeChange::DeleteAll);
}

// A late observer learns the tree as it stands, and then the changes.
TEST_F(TreeControlTest, ANewObserverIsToldTheTreeAsItStands) {
  const HTREEITEM group = m_tree.InsertItem(u"g", 0, 0, TreePlace::Last);
  m_tree.InsertItem(u"b", 7, group, TreePlace::Last);
  m_tree.InsertItem(u"a", 7, group, TreePlace::First);
  m_tree.InsertItem(u"h", 1, 0, TreePlace::First);
  m_tree.Expand(group);
  TreeControl copy;
  std::map<HTREEITEM, HTREEITEM> handles;  // this tree's to the copy's
  m_tree.SetObserver([&](const TreeChange& c) {
    // A top-level item's parent is 0, and handles[0] default-inserts 0, so it lands at the copy's
    // root. Each parent must be told before its children, or the lookup would also yield 0 and the
    // child would land at the root.
    if (c.kind == TreeChange::Insert) handles[c.item] = copy.InsertItem(c.text, c.image, handles[c.parent], c.place);
    if (c.kind == TreeChange::Expand) copy.Expand(handles[c.item], c.expanded);
  });
  // The replay runs inside SetObserver, so the copy already matches before any further change.
  EXPECT_EQ(Dump(copy), Dump(m_tree));
  m_tree.InsertItem(u"c", 7, group, TreePlace::Last);
  EXPECT_EQ(Dump(copy), (std::vector<std::string>{"h|1", "g|0+", "  a|7", "  b|7", "  c|7"}));
  // Clearing the observer stops the mirroring: "d" reaches this tree, but the copy stays at five
  // items.
  m_tree.SetObserver(nullptr);
  m_tree.InsertItem(u"d", 7, group, TreePlace::Last);
  EXPECT_EQ(copy.Count(), 5u);
}

// Items inserted from several threads: every one lands, each thread's in its own order, and
// the observer hears them in the order the model made them.
TEST_F(TreeControlTest, ThreadsChangeTheModelSafely) {
  constexpr int kThreads = 4;
  constexpr int kItems = 500;
  std::vector<HTREEITEM> told;
  m_tree.SetObserver([&](const TreeChange& change) {
    if (change.kind == TreeChange::Insert) told.push_back(change.item);
  });
  std::vector<HTREEITEM> parents;
  // The four parents are made before the threads start, and told is cleared so that only the 2000
  // concurrent inserts are counted.
  for (int t = 0; t < kThreads; ++t) parents.push_back(m_tree.InsertItem(u"g", 0, 0, TreePlace::Last));
  told.clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i)
        m_tree.InsertItem(platform::Utf8ToUtf16(std::to_string(i)), 7, parents[size_t(t)], TreePlace::Last);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 * (500 + 1) = 2004 items, counting the four parents.
  EXPECT_EQ(m_tree.Count(), size_t(kThreads * (kItems + 1)));
  ASSERT_EQ(told.size(), size_t(kThreads * kItems));
  // The observer must hear handles in increasing order, so no thread may be told of its insert
  // after a later handle has been told.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  for (const HTREEITEM parent : parents) {
    const std::vector<HTREEITEM> children = m_tree.Children(parent);
    ASSERT_EQ(children.size(), size_t(kItems));
    TreeControl::Item last;
    ASSERT_TRUE(m_tree.GetItem(children.back(), &last));
    // Each thread inserts "0" to "499" in order, each placed last, so its parent's final child
    // must be "499".
    EXPECT_EQ(last.text, u"499");
  }
}

}  // namespace
