/*
 * Checks how the program names and makes its folders and tests for files. A user name becomes one
 * owner-only folder below the home's share folder, with dots, separators, tabs and NUL replaced
 * and long names shortened. A link or a file already at that place makes the call fail. The
 * executable, shared data and receive folders come back in the expected form, and the data folder
 * and receive copy are buffers the caller frees. Tests that touch the disk make a TempRoot before
 * working out their paths.
 */
#include "transfer_program/shell/program_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

// The table expects '.', '/', '\\', tab and NUL each to become '_', so "../x" turns into "___x"
// and stays inside base. An empty name, "." and ".." get E_INVALIDARG and leave the output string
// as it was.
TEST(ProgramFolders, UserDataFolderTable) {
  testing_support::TempRoot root;
  const std::string base = platform::UserHomeFolder() + "/.local/share/Parcelwing/";
  const struct {
    std::string name;
    HRESULT result;
    std::string folder;  // below base
  } cases[] = {
      {"a.b", S_OK, "a_b"},
      {"\xE5\xBC\xA0@example.cn", S_OK, "\xE5\xBC\xA0@example_cn"},
      {"../x", S_OK, "___x"},
      {"a/b", S_OK, "a_b"},
      {"a\\b\tc", S_OK, "a_b_c"},
      {std::string("a\0b", 3), S_OK, "a_b"},
      {"", E_INVALIDARG, ""},
      {".", E_INVALIDARG, ""},
      {"..", E_INVALIDARG, ""},
  };
  for (const auto& c : cases) {
    std::string folder = "(untouched)";
    EXPECT_EQ(GetUserDataFolder(c.name, &folder), c.result) << c.name;
    if (FAILED(c.result)) {
      EXPECT_EQ(folder, "(untouched)") << c.name;
      continue;
    }
    EXPECT_EQ(folder, base + c.folder) << c.name;
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    // The made folder must be mode 0700 exactly: no setuid, sticky, group or other bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
  }
  // Only the listed folders were made: nothing climbed out of the program's folder.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(base)) {
    (void)e;
    ++entries;
  }
  // Six names succeed, but "a.b", "a/b" and "a<NUL>b" all become "a_b". That leaves a_b, the
  // non-ASCII folder, ___x and a_b_c, which makes four.
  EXPECT_EQ(entries, 4u);  // "a.b", "a/b" and "a<NUL>b" share one
  // A null output pointer is refused even for a name whose folder already exists.
  EXPECT_EQ(GetUserDataFolder("x", nullptr), E_INVALIDARG);
  EXPECT_EQ(GetUserDataFolder("a.b", nullptr), E_INVALIDARG);
}

// Names longer than a file name may be (256 characters of ASCII, 256 of CJK: 768 bytes)
// are shortened; each, and the same name with another last character, gets its own folder.
TEST(ProgramFolders, LongUserNamesGetFoldersOfTheirOwn) {
  testing_support::TempRoot root;
  const std::string base = platform::UserHomeFolder() + "/.local/share/Parcelwing/";
  std::string cjk;
  // 256 three-byte characters make a 768-byte name.
  for (int i = 0; i < 256; ++i) cjk += "\xE5\xB2\x9A";
  // The ASCII name is 245 'a's plus 11 more characters, so it is 256 bytes.
  const std::string names[] = {std::string(245, 'a') + "@example.cn", cjk};
  std::set<std::string> folders;
  for (const std::string& name : names) {
    std::string twin = name;
    // The twin differs only in its last byte, so shortening has to keep names apart that differ
    // only at their end.
    twin.back() = char(twin.back() + 1);
    for (const std::string& user : {name, twin}) {
      std::string folder;
      ASSERT_EQ(GetUserDataFolder(user, &folder), S_OK) << user.size();
      ASSERT_TRUE(folder.starts_with(base));
      const std::string leaf = folder.substr(base.size());
      EXPECT_LE(leaf.size(), size_t(NAME_MAX));
      EXPECT_EQ(leaf.find('/'), std::string::npos);
      EXPECT_TRUE(fs::is_directory(folder));
      // The same name finds the same folder again.
      std::string again;
      EXPECT_EQ(GetUserDataFolder(user, &again), S_OK);
      EXPECT_EQ(again, folder);
      folders.insert(folder);
    }
  }
  // Two names and their two twins must give four distinct folders.
  EXPECT_EQ(folders.size(), 4u);
}

TEST(ProgramFolders, ALinkInPlaceOfTheUserFolderIsNotFollowed) {
  testing_support::TempRoot root;
  const std::string base = platform::UserHomeFolder() + "/.local/share/Parcelwing";
  fs::create_directories(base);
  fs::create_directories(root / "elsewhere");
  // "u.cn" maps to "u_cn", which here is a link to a folder outside base. The call must fail
  // rather than use it.
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (base + "/u_cn").c_str()), 0);
  std::string folder;
  EXPECT_EQ(GetUserDataFolder("u.cn", &folder), E_FAIL);
  // A plain file at the place of the user's folder also makes the call fail.
  testing_support::PutFile(base + "/file", "x");
  EXPECT_EQ(GetUserDataFolder("file", &folder), E_FAIL);
}

TEST(ProgramFolders, ExeFolderHasNoTrailingSeparator) {
  const std::u16string folder = GetExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), u'/');
  // GetExecutableFolder keeps its trailing '/', while GetExeFolder drops it.
  EXPECT_EQ(platform::Utf16ToUtf8(folder) + "/", platform::GetExecutableFolder());
}

TEST(ProgramFolders, DataFolderIsTheSharedOne) {
  testing_support::TempRoot root;
  fs::create_directories(platform::CommonDocumentsFolder());
  WCHAR* path = nullptr;
  ASSERT_TRUE(GetDataFolder(&path));
  // The returned buffer is owned by the caller and is freed here with delete[].
  const std::unique_ptr<WCHAR[]> owned(path);
  EXPECT_EQ(platform::Utf16ToUtf8(path), platform::CommonDocumentsFolder() + "/Vantyx/Orbeam");
  EXPECT_TRUE(fs::is_directory(platform::Utf16ToUtf8(path)));
}

TEST(ProgramFolders, DuplicateReceiveFolder) {
  AppState state;
  state.SetReceiveFolder(u"/srv/\u63a5\u6536");
  WCHAR* copy = nullptr;
  ASSERT_EQ(DuplicateReceiveFolder(state, &copy), S_OK);
  const std::unique_ptr<WCHAR[]> owned(copy);
  EXPECT_EQ(std::u16string(copy), u"/srv/\u63a5\u6536");
  // A null output pointer still gives S_OK here, unlike GetUserDataFolder.
  EXPECT_EQ(DuplicateReceiveFolder(state, nullptr), S_OK);
}

TEST(ProgramFolders, FileExistsTable) {
  testing_support::TempRoot root;
  testing_support::PutFile(root / "file", "x");
  fs::create_directories(root / "folder");
  ASSERT_EQ(::symlink((root / "file").c_str(), (root / "link").c_str()), 0);
  const struct {
    std::u16string path;
    bool exists;
  } cases[] = {
      {platform::Utf8ToUtf16(root / "file"), true},
      {platform::Utf8ToUtf16(root / "link"), true},
      {platform::Utf8ToUtf16(root / "folder"), false},
      {platform::Utf8ToUtf16(root / "missing"), false},
      {u"", false},
  };
  // Files and links to files count as existing. A folder, a missing path and an empty path do not.
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path.c_str()), c.exists) << platform::Utf16ToUtf8(c.path);
  // A null path gives false.
  EXPECT_FALSE(FileExists(nullptr));
}

}  // namespace
