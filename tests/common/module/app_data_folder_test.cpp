#include "common/module/app_data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

class AppDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = platform::CommonDocumentsFolder();
    fs::create_directories(documents);
  }

  // The folder as text, or "" on failure (with the out-parameter checked untouched).
  std::string Get() {
    WCHAR* marker = reinterpret_cast<WCHAR*>(0x10);
    WCHAR* path = marker;
    if (!GetAppDataFolder(&path)) {
      EXPECT_EQ(path, marker);
      return {};
    }
    std::string text = platform::Utf16ToUtf8(path);
    delete[] path;
    return text;
  }

  static mode_t Mode(const std::string& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  testing_support::TempRoot root;
  std::string documents;
};

TEST_F(AppDataFolderTest, CreatedOnceThenFound) {
  const std::string expected = documents + "/Vantyx/Orbeam";
  EXPECT_EQ(Get(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(Mode(documents + "/Vantyx"), 02770u);
  EXPECT_EQ(Mode(expected), 02770u);

  // Found again as it is: nothing is created or changed.
  std::ofstream(expected + "/marker") << "x";
  ::chmod(expected.c_str(), 0750);
  EXPECT_EQ(Get(), expected);
  EXPECT_EQ(Mode(expected), 0750u);
  EXPECT_TRUE(fs::exists(expected + "/marker"));
}

TEST_F(AppDataFolderTest, NullOutParameterAndMissingDocumentsFolder) {
  EXPECT_EQ(GetAppDataFolder(nullptr), 0);
  fs::remove_all(documents);
  EXPECT_EQ(Get(), "");
  EXPECT_FALSE(fs::exists(documents));
}

TEST_F(AppDataFolderTest, RefusesLevelsThatAreNotPlainFolders) {
  const std::string elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere + "/Orbeam");

  // A symlink as the first level.
  fs::create_directory_symlink(elsewhere, documents + "/Vantyx");
  EXPECT_EQ(Get(), "");
  fs::remove(documents + "/Vantyx");

  // A symlink as the second level.
  fs::create_directory(documents + "/Vantyx");
  fs::create_directory_symlink(elsewhere + "/Orbeam", documents + "/Vantyx/Orbeam");
  EXPECT_EQ(Get(), "");
  fs::remove(documents + "/Vantyx/Orbeam");

  // A level that anyone may write to.
  ::chmod((documents + "/Vantyx").c_str(), 0777);
  EXPECT_EQ(Get(), "");
  EXPECT_FALSE(fs::exists(documents + "/Vantyx/Orbeam"));
  fs::remove_all(documents + "/Vantyx");

  // A file in place of the first level.
  std::ofstream(documents + "/Vantyx") << "not a folder";
  EXPECT_EQ(Get(), "");
  EXPECT_TRUE(fs::is_regular_file(documents + "/Vantyx"));
}

TEST_F(AppDataFolderTest, TwoProcessesCreatingAtOnceBothSucceed) {
  using testing_support::ChildProcess;
  ChildProcess a = ChildProcess::Start("app_data_folder_helper");
  ChildProcess b = ChildProcess::Start("app_data_folder_helper");
  ASSERT_TRUE(a.WaitForLine("ready"));
  ASSERT_TRUE(b.WaitForLine("ready"));
  const std::string expected = "ok " + documents + "/Vantyx/Orbeam";
  for (int round = 0; round < 20; ++round) {
    fs::remove_all(documents + "/Vantyx");
    ASSERT_TRUE(a.WriteLine("go"));
    ASSERT_TRUE(b.WriteLine("go"));
    EXPECT_EQ(a.ReadLine().value_or("none"), expected) << round;
    EXPECT_EQ(b.ReadLine().value_or("none"), expected) << round;
  }
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
}

}  // namespace
