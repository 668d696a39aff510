#include "platform/svc/machine_places.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/roots.h"
#include "platform/fs/trusted_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// Counts what it was asked to run and starts nothing.
class CountingLauncher : public platform::IProcessLauncher {
 public:
  bool Run(const std::string&, const std::vector<std::string>&, bool, int* exitCode) override {
    ++runs;
    if (exitCode) *exitCode = 0;
    return true;
  }
  int runs = 0;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Each folder with the owner and mode the install gives it, written out here rather than
// taken from MachinePlaces().
struct PlaceRow {
  std::string path;
  mode_t mode;
  bool rootsGroup;  // group root when the install runs as root, not the product group
};

std::vector<PlaceRow> ExpectedPlaces(const testing_support::TempRoot& root) {
  return {
      {root / "var/lib/vantyx", 0755, true},          {root / "var/lib/vantyx/documents", 03770, false},
      {root / "var/lib/vantyx/registry", 03770, false}, {root / "var/lib/vantyx/services", 0755, true},
      {root / "run/vantyx", 0755, true},              {root / "run/vantyx/kobj", 03770, false},
  };
}

void ExpectPlaces(const testing_support::TempRoot& root) {
  for (const PlaceRow& row : ExpectedPlaces(root)) {
    SCOPED_TRACE(row.path);
    const struct stat st = StatOf(row.path);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_uid, geteuid());
    if (geteuid() == 0 && row.rootsGroup) {
      EXPECT_EQ(st.st_gid, 0u);
    }
  }
}

TEST(MachinePlaces, EachFolderGetsTheLeastModeItsJobNeeds) {
  testing_support::TempRoot root;
  EXPECT_EQ(platform::CommonDocumentsFolder(), root / "var/lib/vantyx/documents");
  EXPECT_EQ(platform::RegistryFolder(), root / "var/lib/vantyx/registry");
  EXPECT_EQ(platform::ServiceManagerFolder(), root / "var/lib/vantyx/services");
  EXPECT_EQ(platform::KernelObjectDirectory(), root / "run/vantyx/kobj");
  CountingLauncher launcher;
  ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
  ExpectPlaces(root);
  // A relocated root never adds a group to the machine; without it the shared folders the
  // install made keep root's group.
  EXPECT_EQ(launcher.runs, 0);
  if (geteuid() == 0 && platform::ProductGroupId() < 0) {
    for (const PlaceRow& row : ExpectedPlaces(root)) EXPECT_EQ(StatOf(row.path).st_gid, 0u) << row.path;
  }
  // A second install finds everything in place.
  EXPECT_TRUE(platform::PrepareMachinePlaces(launcher));
  ExpectPlaces(root);
}

TEST(MachinePlaces, ExistingFoldersAreCorrectedAndALinkIsRefused) {
  testing_support::TempRoot root;
  const bool asRoot = geteuid() == 0;
  // What an earlier install or another user left behind.
  const struct {
    std::string path;
    mode_t mode;
    uid_t owner;  // another user's folder only when the test runs as root
  } before[] = {
      {root / "var/lib/vantyx", 02770, asRoot ? testing_support::kGroupMemberUid : geteuid()},
      {root / "var/lib/vantyx/services", 02770, asRoot ? testing_support::kGroupMemberUid : geteuid()},
      {root / "var/lib/vantyx/registry", 0777, geteuid()},
      {root / "run/vantyx", 0700, geteuid()},
  };
  for (const auto& folder : before) {
    fs::create_directories(folder.path);
    ASSERT_EQ(chmod(folder.path.c_str(), folder.mode), 0);
    ASSERT_EQ(lchown(folder.path.c_str(), folder.owner, gid_t(-1)), 0);
  }
  const std::string outside = root / "outside";
  fs::create_directories(outside);
  fs::permissions(outside, fs::perms(0755));
  fs::create_directory_symlink(outside, platform::CommonDocumentsFolder());

  CountingLauncher launcher;
  EXPECT_FALSE(platform::PrepareMachinePlaces(launcher));
  for (const PlaceRow& row : ExpectedPlaces(root)) {
    SCOPED_TRACE(row.path);
    const struct stat st = StatOf(row.path);
    if (row.path == platform::CommonDocumentsFolder()) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      continue;
    }
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(StatOf(outside).st_mode & 07777, mode_t(0755));
}

// The attack: a member of the product group renamed the records folder and put one of
// its own in its place. After the install only root can change either folder.
TEST(MachinePlaces, AGroupMemberCannotReplaceTheRecordsFolder) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as another user";
  testing_support::TempRoot root;
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);  // the member passes through
  CountingLauncher launcher;
  ASSERT_TRUE(platform::PrepareMachinePlaces(launcher));
  const std::string services = platform::ServiceManagerFolder();
  const struct {
    const char* what;
    std::function<int()> attack;
  } attacks[] = {
      {"rename the records folder", [&] { return rename(services.c_str(), (services + ".old").c_str()); }},
      {"make a folder beside it", [&] { return mkdir((root / "var/lib/vantyx/planted").c_str(), 0755); }},
      {"remove the records folder", [&] { return rmdir(services.c_str()); }},
      {"write a record", [&] { return creat((services + "/TestService.service").c_str(), 0644); }},
      {"rename the run folder", [&] { return rename((root / "run/vantyx").c_str(), (root / "run/old").c_str()); }},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.what);
    int result = 0, error = 0;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      result = a.attack();
      error = errno;
    }));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(error == EACCES || error == EPERM) << error;
  }
  EXPECT_TRUE(fs::is_directory(services));
  EXPECT_TRUE(fs::is_empty(services));
  // The member still shares the group folders.
  ASSERT_TRUE(testing_support::AsGroupMember(
      [&] { testing_support::PutFile(platform::CommonDocumentsFolder() + "/shared.txt", "x"); }));
  EXPECT_EQ(testing_support::GetFile(platform::CommonDocumentsFolder() + "/shared.txt"), "x");
}

}  // namespace
