/*
 * Checks that ConfineToShares resolves a path, following .. steps and symbolic links, and accepts
 * it only when the result is a regular file lying inside one of the given share folders. It also
 * checks that IsPathInside compares paths by whole components rather than by characters.
 */
#include "platform/fs/confine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(ConfineToShares, Table) {
  testing_support::TempRoot root;
  const std::string share = root / "share";
  fs::create_directories(share + "/sub");
  fs::create_directories(root / "share2");
  testing_support::PutFile(share + "/a.txt", "a");
  testing_support::PutFile(share + "/sub/b.txt", "b");
  testing_support::PutFile(root / "share2/c.txt", "c");
  testing_support::PutFile(root / "secret.txt", "s");
  // out.txt looks as if it lies inside the share but points at a file beside it. in.txt points
  // back into the share and should resolve to a.txt.
  ASSERT_EQ(symlink((root / "secret.txt").c_str(), (share + "/out.txt").c_str()), 0);
  ASSERT_EQ(symlink((share + "/a.txt").c_str(), (share + "/in.txt").c_str()), 0);

  struct Case {
    std::string path;
    // result is the code ConfineToShares returns. resolved is the expected output path, and it is
    // expected to stay empty whenever the call fails.
    DWORD result;
    std::string resolved;
  };
  const Case cases[] = {
      {share + "/a.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/sub/b.txt", platform::ERROR_SUCCESS, share + "/sub/b.txt"},
      {share + "/sub/../a.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/../secret.txt", platform::ERROR_ACCESS_DENIED, ""},
      {share + "/sub/../../secret.txt", platform::ERROR_ACCESS_DENIED, ""},
      {root / "share2/c.txt", platform::ERROR_ACCESS_DENIED, ""},  // looks like the share's prefix
      {share + "/out.txt", platform::ERROR_ACCESS_DENIED, ""},     // a link leading out
      {share + "/in.txt", platform::ERROR_SUCCESS, share + "/a.txt"},
      {share + "/sub", platform::ERROR_ACCESS_DENIED, ""},  // not a regular file
      {share + "/missing.txt", platform::ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    std::string resolved;
    // The first share in the list does not exist, so each success also shows that a missing share
    // earlier in the list does not stop the search. resolved starts empty on every pass, so a
    // failing call must leave it empty.
    EXPECT_EQ(platform::ConfineToShares(c.path, {root / "other", share}, &resolved), c.result) << c.path;
    EXPECT_EQ(resolved, c.resolved) << c.path;
  }
}

TEST(IsPathInside, ComparesWholeComponents) {
  EXPECT_TRUE(platform::IsPathInside("/srv/share", "/srv/share"));
  EXPECT_TRUE(platform::IsPathInside("/srv/share/x", "/srv/share"));
  EXPECT_TRUE(platform::IsPathInside("/srv/x", "/"));
  // share2 begins with the characters of share, so a plain string prefix test would accept it. The
  // expected false requires a component boundary after the parent.
  EXPECT_FALSE(platform::IsPathInside("/srv/share2/x", "/srv/share"));
  EXPECT_FALSE(platform::IsPathInside("/srv", "/srv/share"));
}

}  // namespace
