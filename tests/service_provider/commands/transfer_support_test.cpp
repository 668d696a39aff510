/*
 * Exercises PathTaken and EnsureFolder on a temporary root that holds a folder, a file, a symlink
 * to the folder and a symlink to nothing. PathTaken treats any entry as taken, even a dangling
 * link, and treats a missing name or a name below a file as free. EnsureFolder accepts a real
 * folder or makes a missing one. It refuses files and links, whether live or dangling, with access
 * denied. It reports path not found when the parent is missing or the path is empty. The last test
 * runs the same calls where the parent folder cannot be searched.
 */
#include "service_provider/commands/transfer_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/last_error.h"
#include "platform/fs/file_system_identity.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

constexpr unsigned kMode = 0750;

class TransferSupportPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must run before the symlinks are made, so "link" points at an existing folder while
    // "dangling" points at "gone", which never exists.
    std::filesystem::create_directories(m_root / "folder");
    testing_support::PutFile(m_root / "file", "x");
    std::filesystem::create_symlink(m_root / "folder", m_root / "link");
    std::filesystem::create_symlink(m_root / "gone", m_root / "dangling");
  }

  testing_support::TempRoot m_root;
};

TEST_F(TransferSupportPathsTest, APathIsTakenByAnythingThere) {
  const std::pair<const char*, bool> cases[] = {
      {"missing", false}, {"missing/below", false}, {"file/below", false}, {"file", true},
      {"folder", true},   {"link", true},           {"dangling", true},
  };
  for (const auto& [name, taken] : cases) EXPECT_EQ(PathTaken(m_root / name), taken) << name;
}

TEST_F(TransferSupportPathsTest, EnsureFolderTakesAFolderAndMakesAMissingOne) {
  const std::pair<const char*, DWORD> cases[] = {
      {"folder", platform::ERROR_SUCCESS},         {"made", platform::ERROR_SUCCESS},
      {"file", platform::ERROR_ACCESS_DENIED},     {"link", platform::ERROR_ACCESS_DENIED},
      {"dangling", platform::ERROR_ACCESS_DENIED}, {"missing/below", platform::ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [name, result] : cases) EXPECT_EQ(EnsureFolder(m_root / name, kMode), result) << name;
  // symlink_status checks that "made" is a real folder and not a link.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(m_root / "made")));
  // EnsureFolder on "dangling" must not follow the link and create its target.
  EXPECT_FALSE(std::filesystem::exists(m_root / "gone"));
  EXPECT_EQ(EnsureFolder("", kMode), platform::ERROR_PATH_NOT_FOUND);
}

// A path under a folder that cannot be searched is not known to be free: a name there is
// taken, and no folder is said to be there or made.
TEST_F(TransferSupportPathsTest, APathThatCannotBeLookedAtIsNotFree) {
  const std::string closed = m_root / "closed";
  std::filesystem::create_directories(closed);
  std::filesystem::create_directories(closed + "/inner");
  // Gives the other user search access down to "closed", so only that folder's own mode blocks the
  // look.
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  // As root, mode 0700 shuts out the unprivileged user the look switches to; any other user is
  // shut out by mode 0 on its own folder.
  ASSERT_EQ(::chmod(closed.c_str(), ::geteuid() == 0 ? 0700 : 0), 0);
  // Root searches any folder: the look runs as an unprivileged user, whose own fsuid drops
  // that override.
  std::optional<platform::FileSystemIdentity> identity;
  if (::geteuid() == 0) {
    platform::FileSystemUser nobody;
    if (!platform::LookupFileSystemUser(65534, &nobody)) {
      GTEST_SKIP() << "runs as root and has no user 65534";
    }
    identity.emplace(nobody);
    ASSERT_TRUE(identity->IsHeld());
  }
  struct stat st;
  // This confirms the setup: a plain lstat really fails with EACCES, so the assertions below test
  // the unsearchable case and not a missing name.
  ASSERT_NE(::lstat((closed + "/free").c_str(), &st), 0);
  ASSERT_EQ(errno, EACCES);

  EXPECT_TRUE(PathTaken(closed + "/free"));
  EXPECT_TRUE(PathTaken(closed + "/inner"));
  EXPECT_EQ(EnsureFolder(closed + "/free", kMode), platform::ERROR_ACCESS_DENIED);
  // Even an existing folder cannot be confirmed, so EnsureFolder gives no success here.
  EXPECT_NE(EnsureFolder(closed + "/inner", kMode), platform::ERROR_SUCCESS);
  // Drops the switched identity first, so the chmod and the check below run with the test's own
  // rights.
  identity.reset();
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  EXPECT_FALSE(std::filesystem::exists(closed + "/free"));
}

}  // namespace
