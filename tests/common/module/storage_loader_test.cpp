/*
 * Checks that CountingLoader, a loader for the storage library's four exports, loads the library
 * lazily and keeps what it resolves. The loader counts its load attempts in loads and its symbol
 * lookups per export name in lookups, and refuse names an export whose lookup it fails. The
 * library counts its own calls per export, read back through CallsOf, so each test records those
 * counts before calling and then compares how far they rose.
 */
#include "common/module/storage_loader.h"
#include "tests/support/counting_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/dl/library.h"

namespace {

// Calls counted inside the stand-in library.
int CallsOf(const char* exportName) {
  // Opens the library by itself, apart from the loader, and reads the per-export call counter the
  // library keeps; -100 comes back when that counter export can't be resolved, so a null pointer
  // is never called.
  platform::HMODULE m = platform::LoadSharedLibrary(u"VantyxFakeStorage.DLL");
  auto count = reinterpret_cast<int (*)(const char*)>(platform::GetLibrarySymbol(m, "FakeStorageCallCount"));
  return count ? count(exportName) : -100;
}

TEST(StorageLoader, MissingLibraryCallsNothing) {
  CountingLoader loader(u"NoSuchVantyxStorage.DLL");
  IServiceStorageManager* manager = nullptr;
  EXPECT_EQ(loader.CallServiceStorageCreate(u"/x"), 0);
  EXPECT_EQ(loader.CallServiceStorageInitialize(u"/x"), 0);
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 0);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(loader.CallServiceStorageUninitialize(), 0);
  EXPECT_EQ(loader.loads, 4);  // tried again on each call
  EXPECT_TRUE(loader.lookups.empty());
}

TEST(StorageLoader, LoadsOnceAndResolvesEachExportOnce) {
  CountingLoader loader(u"VantyxFakeStorage.DLL");
  const int created = CallsOf("ServiceStorageCreate");
  const int initialized = CallsOf("ServiceStorageInitialize");
  const int managers = CallsOf("ServiciceStorageGetManager");
  const int uninitialized = CallsOf("ServiceStorageUninitialize");

  EXPECT_EQ(loader.CallServiceStorageCreate(u"/data"), 0);
  // The library's return values pass straight through: a null folder gives 1 where a folder gave
  // 0, and both Initialize calls give 2.
  EXPECT_EQ(loader.CallServiceStorageCreate(nullptr), 1);
  EXPECT_EQ(loader.CallServiceStorageInitialize(u"/data"), 2);
  EXPECT_EQ(loader.CallServiceStorageInitialize(u"/data"), 2);
  IServiceStorageManager* manager = nullptr;
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 0);
  EXPECT_NE(manager, nullptr);
  EXPECT_EQ(loader.CallServiciceStorageGetManager(nullptr), 1);
  EXPECT_EQ(loader.CallServiceStorageUninitialize(), 0);

  EXPECT_EQ(loader.loads, 1);
  // Two calls each to three of the exports still made one lookup apiece, so a resolved export is
  // kept for later calls.
  EXPECT_EQ(loader.lookups, (std::map<std::string, int>{{"ServiceStorageCreate", 1},
                                                         {"ServiceStorageInitialize", 1},
                                                         {"ServiciceStorageGetManager", 1},
                                                         {"ServiceStorageUninitialize", 1}}));
  EXPECT_EQ(CallsOf("ServiceStorageCreate"), created + 2);
  EXPECT_EQ(CallsOf("ServiceStorageInitialize"), initialized + 2);
  EXPECT_EQ(CallsOf("ServiciceStorageGetManager"), managers + 2);
  EXPECT_EQ(CallsOf("ServiceStorageUninitialize"), uninitialized + 1);

  // Initialize passes the flags 0 and the folder.
  platform::HMODULE m = platform::LoadSharedLibrary(u"VantyxFakeStorage.DLL");
  auto flags = reinterpret_cast<uint32_t (*)()>(platform::GetLibrarySymbol(m, "FakeStorageLastFlags"));
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags(), 0u);
}

TEST(StorageLoader, MissingExportIsLookedUpAgain) {
  CountingLoader loader(u"VantyxFakeStorage.DLL");
  // A refused lookup is not kept: each call looks the export up again, returns 0 without reaching
  // the library and leaves the manager null, while the library itself stays loaded once.
  loader.refuse = "ServiciceStorageGetManager";
  const int managers = CallsOf("ServiciceStorageGetManager");
  IServiceStorageManager* manager = nullptr;
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 0);
  EXPECT_EQ(loader.CallServiciceStorageGetManager(&manager), 0);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(loader.lookups["ServiciceStorageGetManager"], 2);
  EXPECT_EQ(loader.loads, 1);
  EXPECT_EQ(CallsOf("ServiciceStorageGetManager"), managers);
}

}  // namespace
