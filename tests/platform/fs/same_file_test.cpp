/*
 * Tests NameIsFile, which says whether a name, relative to a folder descriptor or as a path from
 * AT_FDCWD, leads to the very file an open descriptor refers to. A hard link counts as that file;
 * a symlink, a copy with the same contents and a missing name do not. Renaming another file over
 * the name makes it stop matching. IsOwnClosedFile is checked on hand-made stat records.
 */
#include "platform/fs/same_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fs/unique_fd.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

// What may lie at a name after a file was opened there: the name leads to that file only
// when the entry itself is it, never through a link.
TEST(SameFileTest, ANameIsTheFileOnlyWhenItsEntryIsThatFile) {
  testing_support::TempRoot root;
  const std::string path = root / "file";
  testing_support::PutFile(path, "mine");
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  const platform::UniqueFd folder(::open(root.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  ASSERT_EQ(::symlink(path.c_str(), (root / "link").c_str()), 0);
  ASSERT_EQ(::link(path.c_str(), (root / "second").c_str()), 0);
  // Same contents, different file: contents are not compared.
  testing_support::PutFile(root / "other", "mine");
  const struct {
    const char* name;
    bool isFile;
  } cases[] = {{"file", true}, {"second", true}, {"link", false}, {"other", false}, {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::NameIsFile(folder.Get(), c.name, fd.Get()), c.isFile);
    EXPECT_EQ(platform::NameIsFile(AT_FDCWD, root / c.name, fd.Get()), c.isFile);
  }
  // The descriptor still points at the old file, but the name now leads to a different one.
  ASSERT_EQ(::rename((root / "other").c_str(), path.c_str()), 0);  // replaced at its name
  EXPECT_FALSE(platform::NameIsFile(folder.Get(), "file", fd.Get()));
}

// Each change below breaks one condition: a different owner, a group read bit (0640), a second
// link, or a non-regular type.
TEST(SameFileTest, AnOwnClosedFileIsTheOwnersPlainFileOfOneLinkClosedToOthers) {
  struct stat st {};
  st.st_mode = S_IFREG | 0600;
  st.st_nlink = 1;
  st.st_uid = 1000;
  EXPECT_TRUE(platform::IsOwnClosedFile(st, 1000));
  EXPECT_FALSE(platform::IsOwnClosedFile(st, 1001));
  st.st_mode = S_IFREG | 0640;
  EXPECT_FALSE(platform::IsOwnClosedFile(st, 1000));
  st.st_mode = S_IFREG | 0600;
  st.st_nlink = 2;
  EXPECT_FALSE(platform::IsOwnClosedFile(st, 1000));
  st.st_nlink = 1;
  st.st_mode = S_IFLNK | 0600;
  EXPECT_FALSE(platform::IsOwnClosedFile(st, 1000));
}

}  // namespace
