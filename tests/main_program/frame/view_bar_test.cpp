// The navigation trees over a fake tree control, a fake document and fake views.
#include "main_program/frame/view_bar.h"

#include <gtest/gtest.h>

#include "main_program/frame/frame_tables.h"
#include "tests/main_program/frame/frame_fakes.h"

using namespace frame_test;
using platform::desktop::WM_DATA_VIEW_GET_ROWS;
using platform::desktop::WM_DATA_VIEW_GET_TOTAL;
using platform::desktop::WM_DATA_VIEW_REFRESH;
using platform::desktop::WM_DATA_VIEW_SELECT_TAB;

namespace {

// Each test gets a fresh fake tree, favourites document and host, and the host starts out pointing
// at the favourites, whose two folders carry the ids 3 and 8.
class ViewBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.document = &favorites;
    favorites.folders = {{u"家人", 3}, {u"工作", 8}};
  }
  // The tree keeps a raw pointer back to the bar so that the fake's Select calls reach it, so a
  // bar made here must be kept alive while its tree is used.
  std::unique_ptr<CViewBar> Make(DWORD type) {
    auto bar = CreateViewBar(type, tree, host);
    tree.bar = bar.get();
    return bar;
  }

  FakeTree tree;
  FakeFavorites favorites;
  FakeBarHost host;
};

TEST_F(ViewBarTest, SmsTreeLayout) {
  auto bar = Make(PANE_TYPE_SMS);
  host.hasView = false;  // plain texts, no counts
  bar->Rebuild();
  EXPECT_EQ(tree.Texts(), (std::vector<std::u16string>{u"所有短信", u"发件箱", u"收件箱", u"会话方式", u"收藏夹",
                                                      u"  家人", u"  工作", u"垃圾箱"}));
  // The favourites row is expanded because it has folder children, and each folder row uses image
  // 6.
  EXPECT_TRUE(tree.items.at(tree.Find(u"收藏夹")).expanded);
  EXPECT_EQ(tree.items.at(tree.Find(u"家人")).image, 6);
}

// Without readable favourites (the account not bound, as after a move of the database) the
// tree still holds every fixed row, the recycle bin included.
TEST_F(ViewBarTest, FoldersThatCannotBeReadLeaveTheOtherRows) {
  // These are three ways the favourites can become unreadable, and each case builds a fresh bar
  // over the same fake tree.
  const struct {
    const char* name;
    HRESULT lock;
    HRESULT folders;
    bool document;
  } cases[] = {
      {"the storage cannot be locked", E_FAIL, S_OK, true},
      {"the folders cannot be read", S_OK, E_FAIL, true},
      {"no document", S_OK, S_OK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    favorites.lockResult = c.lock;
    favorites.foldersResult = c.folders;
    host.document = c.document ? &favorites : nullptr;
    auto bar = Make(PANE_TYPE_SMS);
    host.hasView = false;
    bar->Rebuild();
    EXPECT_EQ(tree.Texts(),
              (std::vector<std::u16string>{u"所有短信", u"发件箱", u"收件箱", u"会话方式", u"收藏夹", u"垃圾箱"}));
    // Each lock taken on the failing path must have been released, even though the build went on
    // without the folders.
    EXPECT_EQ(favorites.locks, favorites.unlocks);
    // Readable again (the account bound again): the folders come back with the next build.
    favorites.lockResult = favorites.foldersResult = S_OK;
    host.document = &favorites;
    bar->Rebuild();
    EXPECT_EQ(tree.Texts(), (std::vector<std::u16string>{u"所有短信", u"发件箱", u"收件箱", u"会话方式", u"收藏夹",
                                                        u"  家人", u"  工作", u"垃圾箱"}));
  }
}

// A CBaseBar is built straight over the tree, and the second field of each descriptor is the row's
// level: 0, 1, 3, 1.
TEST_F(ViewBarTest, LevelJumpStopsTheBuildAndKeepsWhatWasBuilt) {
  CBaseBar bar(tree);
  const TreeItemDescriptor rows[] = {
      {1, 0, 0, nullptr, nullptr, 0, u"根"},
      {2, 1, 0, nullptr, nullptr, 0, u"子"},
      {3, 3, 0, nullptr, nullptr, 0, u"跳"},
      {4, 1, 0, nullptr, nullptr, 0, u"后"},
  };
  // Going from level 1 to level 3 skips a level, so the build stops at "跳" with E_FAIL and keeps
  // the two rows it has already inserted, along with their two item infos.
  EXPECT_EQ(bar.BuildTree(rows, 4), E_FAIL);
  EXPECT_EQ(tree.Texts(), (std::vector<std::u16string>{u"根", u"  子"}));
  EXPECT_EQ(bar.ItemInfos().size(), 2u);

  // A first row at level 2 has no level-1 parent above it, so this build fails as well.
  const TreeItemDescriptor first[] = {{1, 2, 0, nullptr, nullptr, 0, u"深"}};
  EXPECT_EQ(bar.BuildTree(first, 1), E_FAIL);
  const TreeItemDescriptor query[] = {{1, 0, TREE_ROW_QUERY, u"item", nullptr, 0, nullptr}};
  EXPECT_EQ(bar.BuildTree(query, 1), E_FAIL);  // a query without a parent node
}

// The host answers the total and row-count messages for sub-view 1, the inbox; a filter shows
// rows/total, while no filter shows only the total, and zero still shows as (0).
TEST_F(ViewBarTest, CountTexts) {
  struct Case {
    const char* name;
    BOOL filter;
    LRESULT rows, total;
    const WCHAR* inbox;
  } cases[] = {
      {"search matches 12 of 340", TRUE, 12, 340, u"收件箱(12/340)"},
      {"no filter", FALSE, 12, 340, u"收件箱(340)"},
      {"empty", FALSE, 0, 0, u"收件箱(0)"},
  };
  // A single bar serves every case, so each Rebuild has to read the host's answers again for the
  // inbox text to follow the current case.
  auto bar = Make(PANE_TYPE_SMS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    favorites.filter = c.filter;
    host.answers[{WM_DATA_VIEW_GET_TOTAL, 1}] = c.total;
    host.answers[{WM_DATA_VIEW_GET_ROWS, 1}] = c.rows;
    bar->Rebuild();
    EXPECT_NE(tree.Find(c.inbox), 0u);
  }
}

// The expectations trace the count entries by folder id: id 3 gives 家人 5 (2/5 under a filter), id
// 0 gives the favourites row 7, and ids 8 and -1 match no entry, so they show 0.
TEST_F(ViewBarTest, FavouritesCounts) {
  favorites.folders.push_back({u"旧的", -1});  // the document knows no id for it
  favorites.counts = {{5, 2, 3}, {7, 7, 0}};
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  EXPECT_NE(tree.Find(u"收藏夹(7)"), 0u);
  EXPECT_NE(tree.Find(u"家人(5)"), 0u);
  EXPECT_NE(tree.Find(u"工作(0)"), 0u);  // an id without a row
  EXPECT_NE(tree.Find(u"旧的(0)"), 0u);
  favorites.filter = TRUE;
  // Sub-view 4 is the favourites view, so refreshing it with a filter set rebuilds the folder
  // counts as rows/total.
  bar->OnMessage(WM_DATA_VIEW_REFRESH, 4, 1);
  EXPECT_NE(tree.Find(u"家人(2/5)"), 0u);
  EXPECT_EQ(favorites.locks, favorites.unlocks);
  EXPECT_EQ(favorites.unlockedLookups, 0);  // a look-up may write the kind's element
}

// Four selections produce three messages: the favourites row sends (4, 0), 工作 sends (5, 8), 家人 now
// has id -1 and sends nothing, and the inbox sends (1, 0).
TEST_F(ViewBarTest, SelectionSendsTheSubViewAndFolder) {
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  tree.Select(tree.Find(u"收藏夹"));
  tree.Select(tree.Find(u"工作"));
  favorites.folders[0].second = -1;  // "家人" is gone from the document
  tree.Select(tree.Find(u"家人"));
  tree.Select(tree.Find(u"收件箱"));
  EXPECT_EQ(host.toMain, (std::vector<SentMessage>{{0, WM_DATA_VIEW_SELECT_TAB, 4, 0},
                                                   {0, WM_DATA_VIEW_SELECT_TAB, 5, 8},
                                                   {0, WM_DATA_VIEW_SELECT_TAB, 1, 0}}));
  // Every folder-id look-up made during selection took place under the storage lock.
  EXPECT_EQ(favorites.unlockedLookups, 0);
}

// In the call log, a folder row sends sub-view 6 with its id and the recycle bin sends 7; the
// contact bar has five rows, and 按单位 sends sub-view 2.
TEST_F(ViewBarTest, CallLogAndContactSelections) {
  auto calls = Make(PANE_TYPE_CALL_LOG);
  calls->Rebuild();
  tree.Select(tree.Find(u"工作"));
  tree.Select(tree.Find(u"垃圾箱"));
  EXPECT_EQ(host.toMain, (std::vector<SentMessage>{{0, WM_DATA_VIEW_SELECT_TAB, 6, 8}, {0, WM_DATA_VIEW_SELECT_TAB, 7, 0}}));

  FakeTree contactTree;
  CContactBar contacts(contactTree, host);
  contactTree.bar = &contacts;
  contacts.Rebuild();
  EXPECT_EQ(contactTree.Texts().size(), 5u);
  contactTree.Select(contactTree.Find(u"按单位"));
  EXPECT_EQ(host.toMain.back(), (SentMessage{0, WM_DATA_VIEW_SELECT_TAB, 2, 0}));
}

// Asking for sub-view 5 selects its first row, 家人, and returns 1, while the unknown sub-view 9
// returns 0 and leaves the selection where it was.
TEST_F(ViewBarTest, SelectSubViewFindsTheFirstItem) {
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  EXPECT_EQ(bar->OnMessage(WM_DATA_VIEW_SELECT_TAB, 5, 0), 1);
  EXPECT_EQ(tree.selected, tree.Find(u"家人"));
  EXPECT_EQ(bar->OnMessage(WM_DATA_VIEW_SELECT_TAB, 9, 0), 0);
  EXPECT_EQ(tree.selected, tree.Find(u"家人"));
}

// With a single folder, its menu holds delete, the manage entry and a separator with id 0; once
// the delete runs, the selection moves up to the favourites row, and the next build leaves that
// row collapsed because it has no children.
TEST_F(ViewBarTest, DeletingTheLastFolderLeavesFavouritesSelectedAndCollapsed) {
  favorites.folders = {{u"家人", 3}};
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  tree.Select(tree.Find(u"家人"));
  std::vector<TreeMenuItem> menu;
  bar->AddContextMenuItems(&menu, tree.selected);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].id, ID_DELETE_FAVORITE_FOLDER);
  EXPECT_EQ(menu[1].text, u"收藏夹管理...");
  EXPECT_EQ(menu[2].id, 0u);
  bar->OnContextMenuCommand(ID_DELETE_FAVORITE_FOLDER);
  EXPECT_EQ(tree.Find(u"家人"), 0u);
  EXPECT_EQ(tree.selected, tree.Find(u"收藏夹"));
  EXPECT_EQ(favorites.locks, favorites.unlocks);
  bar->Rebuild();
  EXPECT_FALSE(tree.items.at(tree.Find(u"收藏夹")).expanded);
}

// A delete that the document refuses returns its error, leaves the row in the tree and still
// balances every lock it took.
TEST_F(ViewBarTest, AFailedDeleteUnlocksAndKeepsTheFolder) {
  favorites.deleteResult = E_FAIL;
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  tree.Select(tree.Find(u"工作"));
  EXPECT_EQ(bar->DeleteSelectedFavoriteFolder(), E_FAIL);
  EXPECT_NE(tree.Find(u"工作"), 0u);
  EXPECT_GT(favorites.locks, 0);
  EXPECT_EQ(favorites.locks, favorites.unlocks);
}

// The menu starts with one frame item and the recycle bin's entries go in front of it, which makes
// three; both commands are passed on to the host in the order they were given.
TEST_F(ViewBarTest, ContextMenusByItem) {
  auto bar = Make(PANE_TYPE_CALL_LOG);
  bar->Rebuild();
  std::vector<TreeMenuItem> menu = {{1, u"框架"}};
  bar->AddContextMenuItems(&menu, tree.Find(u"垃圾箱"));
  EXPECT_EQ(menu[0].id, IDM_RESTORE_ALL_DELETED);
  EXPECT_EQ(menu.size(), 3u);
  bar->OnContextMenuCommand(IDM_RESTORE_ALL_DELETED);
  bar->OnContextMenuCommand(IDM_MANAGE_FAVORITES);
  EXPECT_EQ(host.commands, (std::vector<UINT>{IDM_RESTORE_ALL_DELETED, IDM_MANAGE_FAVORITES}));

  FakeTree contactTree;
  CContactBar contacts(contactTree, host);
  contacts.Rebuild();
  std::vector<TreeMenuItem> only = {{1, u"框架"}};
  // The contact bar returns 1 and adds nothing, so the frame item stays alone in the list.
  EXPECT_EQ(contacts.AddContextMenuItems(&only, contactTree.Find(u"垃圾箱")), 1);
  EXPECT_EQ(only.size(), 1u);
}

// Renaming a folder row is refused, whether the edit supplies new text or is cancelled with null.
TEST_F(ViewBarTest, LabelEditsFallBack) {
  auto bar = Make(PANE_TYPE_SMS);
  bar->Rebuild();
  const std::u16string text = u"新名字";
  EXPECT_FALSE(bar->OnEndLabelEdit(tree.Find(u"工作"), &text));
  EXPECT_FALSE(bar->OnEndLabelEdit(tree.Find(u"工作"), nullptr));
}

}  // namespace
