/*
 * Tests the shared-library layer. SharedLibraryFileName maps a DLL-style name to a lib<name>.so
 * file name and leaves .so names and paths as given. LoadSharedLibrary loads a test library found
 * beside the executable, and GetLibrarySymbol resolves its exports by exact name. A missing
 * library gives null with ERROR_FILE_NOT_FOUND as the last error.
 */
#include "platform/dl/library.h"

#include <gtest/gtest.h>

#include "platform/base/last_error.h"

namespace {

using platform::SharedLibraryFileName;

TEST(SharedLibraryFileName, MapsSystemNames) {
  // The ".DLL" suffix is dropped in either case and "lib" plus ".so" added; a bare name gets the
  // same, while a name already ending in ".so" or carrying a path stays as it is.
  EXPECT_EQ(SharedLibraryFileName("VantyxStorage.DLL"), "libVantyxStorage.so");
  EXPECT_EQ(SharedLibraryFileName("VantyxStorage.dll"), "libVantyxStorage.so");
  EXPECT_EQ(SharedLibraryFileName("Helper"), "libHelper.so");
  EXPECT_EQ(SharedLibraryFileName("libm.so"), "libm.so");
  EXPECT_EQ(SharedLibraryFileName("/opt/x/libY.so.1"), "/opt/x/libY.so.1");
}

TEST(LoadSharedLibrary, FindsTheLibraryBesideTheExecutable) {
  platform::HMODULE m = platform::LoadSharedLibrary(u"VantyxFakeStorage.DLL");
  ASSERT_NE(m, nullptr);
  // Loading the same name again gives back the same handle.
  EXPECT_EQ(platform::LoadSharedLibrary(u"VantyxFakeStorage.DLL"), m);
  auto uninitialize = reinterpret_cast<int32_t (*)()>(platform::GetLibrarySymbol(m, "ServiceStorageUninitialize"));
  ASSERT_NE(uninitialize, nullptr);
  // The symbol is called as a function taking nothing and returning int32_t; the test library's
  // version returns 0.
  EXPECT_EQ(uninitialize(), 0);
  // Exports are exact names: no other spelling resolves.
  EXPECT_EQ(platform::GetLibrarySymbol(m, "ServiceStorageGetManager"), nullptr);
  EXPECT_EQ(platform::GetLibrarySymbol(m, "serviceStorageUninitialize"), nullptr);
}

TEST(LoadSharedLibrary, MissingLibraryGivesNull) {
  // Clearing the last error first proves the failed load itself set ERROR_FILE_NOT_FOUND.
  platform::SetLastError(0);
  EXPECT_EQ(platform::LoadSharedLibrary(u"NoSuchVantyxLibrary.DLL"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  // An empty name also gives null, and a null handle resolves no symbol.
  EXPECT_EQ(platform::LoadSharedLibrary(u""), nullptr);
  EXPECT_EQ(platform::GetLibrarySymbol(nullptr, "x"), nullptr);
}

}  // namespace
