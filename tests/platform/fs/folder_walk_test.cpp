/*
 * Checks the folder listing and path helpers against a fixture folder holding a file, a hidden
 * file, a subfolder, a symbolic link and a FIFO. ListFolderEntries reports each entry as lstat
 * sees it. GetFollowedEntry describes what a path finally points to. ResolvePath returns the path
 * with links and dot levels resolved, or an empty string when it cannot.
 */
#include "platform/fs/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FolderEntry;

// A folder with one entry of every kind; a FIFO in it must not block the walk.
class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_root / "folder/sub");
    // 70000 bytes is more than 16 bits can hold.
    testing_support::PutFile(m_root / "folder/file.txt", std::string(70000, 'x'));
    testing_support::PutFile(m_root / "folder/.hidden", "h");
    fs::create_symlink(m_root / "folder/file.txt", m_root / "folder/link");
    ASSERT_EQ(::mkfifo((m_root / "folder/pipe").c_str(), 0600), 0);
  }

  testing_support::TempRoot m_root;
};

TEST_F(FolderWalkTest, ListsEveryEntryByLstatWithoutDotEntries) {
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(platform::ListFolderEntries(m_root / "folder", &entries));
  // The listing order is not fixed, so entries are sorted by name before comparing.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  const struct {
    const char* name;
    EntryKind kind;
    uint64_t size;
  } expected[] = {
      {".hidden", EntryKind::File, 1}, {"file.txt", EntryKind::File, 70000}, {"link", EntryKind::Link, 0},
      {"pipe", EntryKind::Other, 0},   {"sub", EntryKind::Folder, 0},
  };
  // Five entries, so "." and ".." are left out.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(entries[i].size, expected[i].size) << expected[i].name;
  }
}

TEST_F(FolderWalkTest, NoListingOfWhatIsNoFolderOrEndsInALink) {
  fs::create_directory_symlink(m_root / "folder", m_root / "folder-link");
  for (const std::string& path :
       {m_root / "folder-link", m_root / "folder/file.txt", m_root / "missing", std::string()}) {
    // Prefilled with one entry so the check below shows that a failed listing clears the vector.
    std::vector<FolderEntry> entries{FolderEntry{}};
    EXPECT_FALSE(platform::ListFolderEntries(path, &entries)) << path;
    EXPECT_TRUE(entries.empty()) << path;
  }
}

TEST_F(FolderWalkTest, FollowedEntryAndResolvedPathGoThroughLinks) {
  fs::create_directory_symlink(m_root / "folder", m_root / "folder-link");
  fs::create_symlink(m_root / "missing", m_root / "dangling");
  // ResolvePath resolves every link, so expected paths start from the canonical root.
  const std::string real = fs::canonical(m_root.Path()).string();
  // The path "folder-link/sub/.." goes through the link before "..", landing on folder. A failed
  // lookup leaves kind Other and size 0, and ResolvePath returns an empty string for it.
  const struct {
    std::string path;
    bool found;
    EntryKind kind;
    uint64_t size;
    std::string resolved;
  } cases[] = {
      {m_root / "folder/link", true, EntryKind::File, 70000, real + "/folder/file.txt"},
      {m_root / "folder-link/sub/..", true, EntryKind::Folder, 0, real + "/folder"},
      {m_root / "folder/pipe", true, EntryKind::Other, 0, real + "/folder/pipe"},
      {m_root / "dangling", false, EntryKind::Other, 0, ""},
      {"", false, EntryKind::Other, 0, ""},
  };
  for (const auto& c : cases) {
    FolderEntry entry;
    EXPECT_EQ(platform::GetFollowedEntry(c.path, &entry), c.found) << c.path;
    EXPECT_EQ(entry.kind, c.kind) << c.path;
    EXPECT_EQ(entry.size, c.size) << c.path;
    EXPECT_EQ(platform::ResolvePath(c.path), c.resolved) << c.path;
  }
}

}  // namespace
