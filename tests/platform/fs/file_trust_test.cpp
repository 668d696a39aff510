// The file trust rules of trusted_file.h: what is a regular file of one link; and what
// held_folder.h hands to its folder's owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/fs/held_folder.h"
#include "platform/fs/trusted_file.h"
#include "platform/fs/unique_fd.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

struct TrustCase {
  const char* name;
  std::function<void(const std::string& path, const std::string& folder)> lay;
  bool oneLink;
};

TEST(FileTrust, OnlyARegularFileOfOneLinkIsOne) {
  const TrustCase cases[] = {
      {"a regular file", [](const std::string& path, const std::string&) { testing_support::PutFile(path, "x"); },
       true},
      {"a file with a second name",
       [](const std::string& path, const std::string& folder) {
         testing_support::PutFile(path, "x");
         ASSERT_EQ(::link(path.c_str(), (folder + "/second").c_str()), 0);
       },
       false},
      {"a FIFO", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       false},
      {"a folder", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       false},
  };
  for (const TrustCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempRoot root;
    const std::string path = root / "entry";
    c.lay(path, root.Path());
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    struct stat st {};
    ASSERT_EQ(::fstat(fd.Get(), &st), 0);
    EXPECT_EQ(platform::IsOneLinkFile(st), c.oneLink);
    EXPECT_EQ(platform::IsOneLinkFile(fd.Get()), c.oneLink);
  }
  EXPECT_FALSE(platform::IsOneLinkFile(-1));
}

// Root hands what it made to the folder's owner; a file that is not root's, and every
// file of a process that is not root, stays as it is.
TEST(FileTrust, WhatRootMakesGoesToTheFolderOwner) {
  testing_support::TempRoot root;
  const std::string folder = root / "someone";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 4321, 4322), 0);
  }
  testing_support::PutFile(folder + "/made", "x");
  const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const platform::UniqueFd file(::open((folder + "/made").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(dir.Valid() && file.Valid());
  EXPECT_TRUE(platform::HandToFolderOwner(file.Get(), dir.Get()));
  struct stat st {};
  ASSERT_EQ(::fstat(file.Get(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid() == 0 ? 4321u : ::geteuid());
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// A fresh folder is the caller's alone whatever the parent's set-group bit, under a new
// name each time; it is what IsOwnPrivateFolder accepts, and a name that is taken is not
// retried.
TEST(FileTrust, AFreshOwnFolderIsPrivateAndNamedAnew) {
  testing_support::TempRoot root;
  ASSERT_EQ(::chmod(root.Path().c_str(), 02770), 0);
  platform::HeldFolder parent;
  ASSERT_EQ(parent.Open(root.Path()), platform::ERROR_SUCCESS);
  platform::HeldFolder first, second;
  std::string a, b;
  ASSERT_EQ(platform::MakeFreshOwnFolder(parent, ".aside-", &first, &a), platform::ERROR_SUCCESS);
  ASSERT_EQ(platform::MakeFreshOwnFolder(parent, ".aside-", &second, &b), platform::ERROR_SUCCESS);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), std::string(".aside-").size() + 16);
  struct stat st;
  ASSERT_EQ(::lstat((root / a).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(platform::IsOwnPrivateFolder(parent, a));

  ASSERT_EQ(::chmod((root / b).c_str(), 0750), 0);
  ASSERT_EQ(::symlink(a.c_str(), (root / "link").c_str()), 0);
  testing_support::PutFile(root / "file", "x");
  for (const char* refused : {b.c_str(), "link", "file", "missing"}) EXPECT_FALSE(platform::IsOwnPrivateFolder(parent, refused)) << refused;
  EXPECT_TRUE(parent.IsOwnFile("file"));
  for (const char* refused : {"link", "missing", a.c_str()}) EXPECT_FALSE(parent.IsOwnFile(refused)) << refused;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((root / "file").c_str(), 4343, 4343), 0);
    EXPECT_FALSE(parent.IsOwnFile("file"));  // another user's
  }
}

}  // namespace
