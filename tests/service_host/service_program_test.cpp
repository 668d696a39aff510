// The program as the README describes it: it does not load without the provider library,
// and with it, a switch runs its command and the program ends with 0.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/proc/process_launcher.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(ServiceProgram, DoesNotLoadWithoutTheProviderLibrary) {
  testing_support::TempRoot root;
  const std::string folder = root / "bin";
  fs::create_directories(folder);
  const std::string out = testing_support::ExecutableFolder();
  fs::copy_file(out + "VantyxWindowsService", folder + "/VantyxWindowsService");
  fs::copy_file(out + "libVantyxStorage.so", folder + "/libVantyxStorage.so");

  platform::CSystemProcessLauncher launcher;
  int code = -1;
  ASSERT_TRUE(launcher.Run(folder + "/VantyxWindowsService", {"VantyxWindowsService", "-commit"}, true, &code));
  EXPECT_EQ(code, 127);  // the dynamic loader's answer: a needed library is missing

  fs::copy_file(out + "libVantyxWindowsServiceProvider.so", folder + "/libVantyxWindowsServiceProvider.so");
  ASSERT_TRUE(launcher.Run(folder + "/VantyxWindowsService", {"VantyxWindowsService", "-commit"}, true, &code));
  EXPECT_EQ(code, 0);
  // Outside the service manager, without a switch, it returns 0 at once.
  ASSERT_TRUE(launcher.Run(folder + "/VantyxWindowsService", {"VantyxWindowsService"}, true, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
