// What a member leaves at the database's name while no database is there: root's
// initialize sets it aside (one event-log line), so that the install's new database takes
// the name; a regular file there stays whatever it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"
#include "tests/support/plant_lines.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherMember = 65534;


std::vector<std::string> SetAside(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".set-aside-VantyxStorage.db-")) found.push_back(entry.path());
  return found;
}

struct Plant {
  const char* what;  // as the event-log line names it
  std::function<void(const std::string& name, const std::string& victim)> make;
};

}  // namespace

// A link, a folder or a fifo at the name: no opener ever takes it, so root's initialize
// sets it aside as it is and answers "no database"; the new database then takes the name.
TEST(DatabaseNamePlant, RootSetsAsideWhatNoOpenerTakesAndANewDatabaseTakesTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const storage_library::Exports& library = storage_library::Load();
  ASSERT_TRUE(library.Loaded());
  testing_support::TempRoot root;
  const std::string victim = root / "victim";
  testing_support::PutFile(victim, "kept as it is");
  const Plant plants[] = {
      {"a link",
       [](const std::string& name, const std::string& to) { ASSERT_EQ(::symlink(to.c_str(), name.c_str()), 0); }},
      {"a folder", [](const std::string& name, const std::string&) { ASSERT_EQ(::mkdir(name.c_str(), 0770), 0); }},
      {"no regular file",
       [](const std::string& name, const std::string&) { ASSERT_EQ(::mkfifo(name.c_str(), 0660), 0); }},
  };
  int round = 0;
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    const std::string data = root / ("data-" + std::to_string(++round));
    ASSERT_EQ(::mkdir(data.c_str(), 0770), 0);
    const std::string name = data + "/VantyxStorage.db";
    ASSERT_NO_FATAL_FAILURE(plant.make(name, victim));
    ASSERT_EQ(::lchown(name.c_str(), kOtherMember, kOtherMember), 0);
    struct stat planted {};
    ASSERT_EQ(::lstat(name.c_str(), &planted), 0);
    const std::u16string folder = platform::Utf8ToUtf16(data);

    const size_t before = platform::ReadEventLog().size();
    EXPECT_EQ(library.Initialize(0, folder.c_str()), 2);  // no database: the caller makes one
    const std::vector<std::u16string> lines = testing_support::StoragePlantLines(before);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(platform::Utf8ToUtf16(plant.what)), std::u16string::npos);
    const std::vector<std::string> aside = SetAside(data);
    ASSERT_EQ(aside.size(), 1u);
    struct stat moved {};
    ASSERT_EQ(::lstat(aside[0].c_str(), &moved), 0);
    EXPECT_EQ(moved.st_ino, planted.st_ino);

    EXPECT_EQ(library.Create(folder.c_str()), 0);
    EXPECT_EQ(library.Initialize(0, folder.c_str()), 0);
    EXPECT_EQ(library.Uninitialize(), 0);
    struct stat made {};
    ASSERT_EQ(::lstat(name.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
  }
  EXPECT_EQ(testing_support::GetFile(victim), "kept as it is");
}

// A regular file at the name may be a database, whoever's and whatever it holds: it stays.
TEST(DatabaseNamePlant, ARegularFileAtTheNameStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const storage_library::Exports& library = storage_library::Load();
  ASSERT_TRUE(library.Loaded());
  testing_support::TempRoot root;
  const std::string name = root / "VantyxStorage.db";
  testing_support::PutFile(name, std::string(8192, 'x'));
  ASSERT_EQ(::chown(name.c_str(), kOtherMember, kOtherMember), 0);
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);

  const size_t before = platform::ReadEventLog().size();
  EXPECT_EQ(library.Initialize(0, platform::Utf8ToUtf16(root.Path()).c_str()), 1);
  EXPECT_TRUE(testing_support::StoragePlantLines(before).empty());
  EXPECT_TRUE(SetAside(root.Path()).empty());
  EXPECT_EQ(testing_support::GetFile(name), std::string(8192, 'x'));
}
