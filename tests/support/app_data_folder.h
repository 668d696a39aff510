// The programs' data folder as they find it (GetAppDataFolder), for tests: a failure fails
// the test and gives an empty path. Header-only: its users link the common library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"

namespace testing_support {

inline std::u16string AppDataFolder() {
  WCHAR* path = nullptr;
  EXPECT_TRUE(GetAppDataFolder(&path));
  const std::u16string folder = path ? path : u"";
  delete[] path;
  return folder;
}

inline std::string AppDataFolderUtf8() { return platform::Utf16ToUtf8(AppDataFolder()); }

}  // namespace testing_support
