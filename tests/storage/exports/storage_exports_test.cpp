/*
 * Tests the storage library's exported functions, loaded at run time, against a database file in a
 * fresh temporary folder. Each fixture test starts with no database in the folder and drives
 * Create, Initialize, GetManager, GetGivenManager and Uninitialize in turn. The tests pin down
 * each call's numeric answer: Initialize answers 2 when no file exists and 1 when the name cannot
 * be examined, and GetManager answers 1 for a null out pointer. Manager() is only meaningful after
 * Initialize has succeeded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/base/convert.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/dynamic_symbols.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

// The leak checker of this toolchain can crash at exit while it walks the dynamic
// thread-local blocks of the storage library loaded at run time, depending on how the
// test executable happens to be laid out. Thread-local storage is then not taken as a
// root: that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "use_tls=0";
}

namespace {

using platform::ComPtr;

class StorageExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the library nothing else can run, so the test stops here; the folder is converted to
    // UTF-16 because the exports take wide strings.
    ASSERT_TRUE(m_exports.Loaded());
    m_folder = platform::Utf8ToUtf16(m_root.Path());
  }
  // Initialize sets process-wide state, so it is dropped after every test to keep it from carrying
  // into the next one.
  void TearDown() override { m_exports.Uninitialize(); }

  std::string DataBaseFile() const { return m_root / "VantyxStorage.db"; }
  // Attach takes over the reference GetManager hands out, so the ComPtr releases it; callers check
  // the result themselves, since a failed EXPECT here still returns.
  ComPtr<IServiceStorageManager> Manager() {
    IServiceStorageManager* manager = nullptr;
    EXPECT_EQ(m_exports.GetManager(&manager), 0);
    return ComPtr<IServiceStorageManager>::Attach(manager);
  }
  // An ASSERT failure inside this helper returns only from the helper, not from the test. Unlock
  // runs even when CreateStorage fails, so the write lock is never left held.
  static void AddAccount(IServiceStorageManager* manager, const WCHAR* name) {
    ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(manager->CreateStorage(name), S_OK);
    EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  }

  testing_support::TempRoot m_root;
  const storage_library::Exports& m_exports = storage_library::Load();
  std::u16string m_folder;
};

TEST(StorageLibraryTest, ExportsExactlyTheFiveFunctions) {
  const std::set<std::string> expected = {"ServiceStorageCreate", "ServiceStorageGetGivenManager",
                                          "ServiceStorageInitialize", "ServiceStorageUninitialize",
                                          "ServiciceStorageGetManager"};
  // The comparison is exact: one defined symbol too many or too few fails the test.
  EXPECT_EQ(testing_support::DefinedDynamicSymbols(storage_library::LibraryPath()), expected);
}

TEST_F(StorageExportsTest, InitializeWithoutADataBaseAnswersTwo) {
  EXPECT_EQ(m_exports.Initialize(0, m_folder.c_str()), 2);
  // A non-null value in the out pointer shows that GetManager clears it when it fails.
  IServiceStorageManager* manager = reinterpret_cast<IServiceStorageManager*>(0x1);
  EXPECT_EQ(m_exports.GetManager(&manager), 2);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(m_exports.GetManager(nullptr), 1);
  EXPECT_EQ(m_exports.Uninitialize(), 0);
  // A second Uninitialize with nothing initialized still answers 0.
  EXPECT_EQ(m_exports.Uninitialize(), 0);
}

// A name that is there but cannot be looked at (here a link to itself) is no missing file:
// a caller that gets 2 makes a new database in its place. Root sets a link at the name
// aside first (DatabaseNamePlant), so as root the initialize runs as a member would.
TEST_F(StorageExportsTest, ANameThatCannotBeLookedAtFailsInsteadOfAnsweringTwo) {
  // The link names itself, so looking through it fails; the lstat at the end shows it was left in
  // place.
  ASSERT_EQ(::symlink("VantyxStorage.db", DataBaseFile().c_str()), 0);
  LONG initialized = -1;
  if (::geteuid() == 0) {
    // The folder is opened up so the group member can reach the name inside it.
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the member looks at the name
    ASSERT_TRUE(testing_support::AsGroupMember([&] { initialized = m_exports.Initialize(0, m_folder.c_str()); }));
  } else {
    initialized = m_exports.Initialize(0, m_folder.c_str());
  }
  EXPECT_EQ(initialized, 1);
  IServiceStorageManager* given = nullptr;
  // GetGivenManager answers 0 and gives nothing here, as it does for a missing database.
  EXPECT_EQ(m_exports.GetGivenManager(0, m_folder.c_str(), &given), 0);
  EXPECT_EQ(given, nullptr);
  struct stat info;
  ASSERT_EQ(::lstat(DataBaseFile().c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(StorageExportsTest, CreateThenInitializeGivesAnEmptyCurrentDataBase) {
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  auto manager = Manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->GetStorageCount(), 0u);
  EXPECT_EQ(manager->IsCurrentVersion(), 1);
  EXPECT_EQ(m_exports.GetManager(nullptr), 1);
  struct stat info {};
  ASSERT_EQ(stat(DataBaseFile().c_str(), &info), 0);
  // The new file must be readable and writable by its group, and closed to others.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(StorageExportsTest, FolderEndingInASeparatorGetsNoSecondOne) {
  for (const std::u16string& suffix : {std::u16string(u"/"), std::u16string(u"\\")}) {
    const std::u16string folder = m_folder + suffix;
    ASSERT_EQ(m_exports.Create(folder.c_str()), 0);
    EXPECT_EQ(m_exports.Initialize(0, folder.c_str()), 0);
    EXPECT_EQ(m_exports.Uninitialize(), 0);
    // Removing the file lets the next suffix's Create start from no database.
    unlink(DataBaseFile().c_str());
  }
}

TEST_F(StorageExportsTest, TooLongAFolderFails) {
  // The 260 extra characters push the path past its limit, so both Create and Initialize refuse
  // with 1.
  const std::u16string folder = m_folder + u"/" + std::u16string(260, u'a');
  EXPECT_EQ(m_exports.Create(folder.c_str()), 1);
  EXPECT_EQ(m_exports.Initialize(0, folder.c_str()), 1);
}

TEST_F(StorageExportsTest, CreateReplacesAnUnusedDataBase) {
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  AddAccount(Manager().Get(), u"alice");
  ASSERT_EQ(m_exports.Uninitialize(), 0);
  // Nothing holds the file open after Uninitialize, so Create may replace it.
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  EXPECT_EQ(Manager()->GetStorageCount(), 0u);
}

TEST_F(StorageExportsTest, CreateRefusesADataBaseInUseAndLeavesItIntact) {
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  AddAccount(Manager().Get(), u"alice");
  EXPECT_EQ(m_exports.Create(m_folder.c_str()), 1);
  // A refused Create must leave no temporary file named after this process beside the database.
  EXPECT_EQ(access((DataBaseFile() + "." + std::to_string(getpid()) + ".new").c_str(), F_OK), -1);
  IServiceStorageManager* given = nullptr;
  ASSERT_EQ(m_exports.GetGivenManager(0, m_folder.c_str(), &given), 1);
  EXPECT_EQ(given->GetStorageCount(), 1u);
  given->Release();
}

TEST_F(StorageExportsTest, GivenManagerIsSeparateAndClosedByItsLastRelease) {
  IServiceStorageManager* given = nullptr;
  EXPECT_EQ(m_exports.GetGivenManager(0, m_folder.c_str(), &given), 0);
  // A null out pointer is accepted and answers as a missing database does.
  EXPECT_EQ(m_exports.GetGivenManager(0, m_folder.c_str(), nullptr), 0);
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.GetGivenManager(0, m_folder.c_str(), &given), 1);
  ASSERT_NE(given, nullptr);
  IServiceStorageManager* process = nullptr;
  // A given manager does not count as the process's manager, which Initialize never set up here.
  EXPECT_EQ(m_exports.GetManager(&process), 2);
  EXPECT_EQ(given->Release(), 0u);
  // Its file is closed: the database can be replaced again.
  EXPECT_EQ(m_exports.Create(m_folder.c_str()), 0);
}

TEST_F(StorageExportsTest, ReinitializingKeepsEarlierManagersUsable) {
  ASSERT_EQ(m_exports.Create(m_folder.c_str()), 0);
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  auto earlier = Manager();
  // Reinitializing yields a new manager, and the earlier one still works on the same file, so it
  // sees the account added through the later one.
  ASSERT_EQ(m_exports.Initialize(0, m_folder.c_str()), 0);
  auto later = Manager();
  EXPECT_NE(earlier.Get(), later.Get());
  AddAccount(later.Get(), u"alice");
  EXPECT_EQ(earlier->GetStorageCount(), 1u);
  // A failed Initialize leaves the current manager in place.
  EXPECT_EQ(m_exports.Initialize(0, (m_folder + u"/missing").c_str()), 2);
  EXPECT_EQ(Manager().Get(), later.Get());
}

}  // namespace
