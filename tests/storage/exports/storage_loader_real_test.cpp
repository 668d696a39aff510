// The loader wrappers against the real storage library in the output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/interfaces/service_storage_manager_interface.h"
#include "platform/base/convert.h"
#include "tests/support/counting_loader.h"
#include "tests/support/temp_root.h"

namespace {

// Each export is called more than once, GetManager three times and Initialize twice, yet the
// loader must open the library once and resolve each name once.
TEST(StorageLoaderRealLibrary, ResolvesEachExportOnceAndOpensANewDatabase) {
  testing_support::TempRoot root;
  const std::u16string folder = platform::Utf8ToUtf16(root.Path());
  CountingLoader loader(u"VantyxStorage.DLL");

  IServiceStorageManager* manager = nullptr;
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 2);  // nothing initialised yet
  EXPECT_EQ(manager, nullptr);
  // Initialize fails with 2 until Create has written the database file into the folder.
  EXPECT_EQ(loader.CallServiceStorageInitialize(folder.c_str()), 2);  // no database file
  EXPECT_EQ(loader.CallServiceStorageCreate(folder.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(root / "VantyxStorage.db"));
  EXPECT_EQ(loader.CallServiceStorageInitialize(folder.c_str()), 0);
  ASSERT_EQ(loader.CallServiciceStorageGetManager(&manager), 0);
  ASSERT_NE(manager, nullptr);
  // A new database holds no accounts and reports its current version.
  EXPECT_EQ(manager->GetStorageCount(), 0u);
  EXPECT_EQ(manager->IsCurrentVersion(), 1);
  manager->Release();
  EXPECT_EQ(loader.CallServiceStorageUninitialize(), 0);
  // After Uninitialize, GetManager fails with 2 again, just as it did before Initialize.
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 2);

  EXPECT_EQ(loader.loads, 1);
  // GetGivenManager is absent from the map because this test never calls it, so the loader never
  // looks it up.
  EXPECT_EQ(loader.lookups, (std::map<std::string, int>{{"ServiceStorageCreate", 1},
                                                         {"ServiceStorageInitialize", 1},
                                                         {"ServiciceStorageGetManager", 1},
                                                         {"ServiceStorageUninitialize", 1}}));
}

}  // namespace
