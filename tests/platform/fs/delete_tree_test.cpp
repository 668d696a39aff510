/*
 * Checks that DeleteFolderTree removes a folder tree without following symbolic links, whether
 * they lie inside the tree or sit at the given path itself. It also covers how the call treats a
 * missing path and a relative one.
 */
#include "platform/fs/delete_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(DeleteFolderTree, RemovesLinksInsideButNeverTheirTargets) {
  testing_support::TempRoot root;
  const std::string outside = root / "outside";
  const std::string tree = root / "data";
  fs::create_directories(outside + "/sub");
  testing_support::PutFile(outside + "/keep.txt", "keep");
  fs::create_directories(tree + "/a/b");
  testing_support::PutFile(tree + "/a/b/file", "x");
  // The tree holds three kinds of link: one to a folder outside, one to a file outside, and one
  // whose target does not exist. All three must go, and whatever they point at must stay.
  fs::create_directory_symlink(outside, tree + "/link-to-folder");
  fs::create_symlink(outside + "/keep.txt", tree + "/a/link-to-file");
  fs::create_symlink(root / "missing", tree + "/dangling");

  // The trailing slash still names the tree itself. symlink_status then checks that nothing, not
  // even a link, remains under that name.
  EXPECT_TRUE(platform::DeleteFolderTree(tree + "/"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing_support::GetFile(outside + "/keep.txt"), "keep");
  EXPECT_TRUE(fs::is_directory(outside + "/sub"));
}

TEST(DeleteFolderTree, LinkAtThePathIsRemovedAsALink) {
  testing_support::TempRoot root;
  fs::create_directories(root / "target/inner");
  fs::create_directory_symlink(root / "target", root / "link");
  EXPECT_TRUE(platform::DeleteFolderTree(root / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_TRUE(fs::is_directory(root / "target/inner"));
  // A path that does not exist counts as success, while a relative path is refused.
  EXPECT_TRUE(platform::DeleteFolderTree(root / "never-there"));
  EXPECT_FALSE(platform::DeleteFolderTree("relative"));
}

}  // namespace
