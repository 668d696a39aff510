// What a member of the product group leaves at a name of the kernel-object directory that
// is no object's file: it refuses the object to the other members only while it lies
// there. Root clears it when it opens the name and on its passes, one event-log line each
// up to a bound per pass, and leaves every whole object, and every file a live process
// holds, alone. A pass is bounded and ends at a stop however many plants lie there.
#include "platform/kobj/object_plants.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "platform/fs/roots.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/object_directory_plants.h"
#include "tests/support/temp_root.h"

using platform::NamedMutex;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

std::string PathOf(std::u16string_view name) {
  return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
}

// The inode at `path` (not followed), 0 when nothing is there.
ino_t InodeAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

size_t EventLinesNaming(const std::string& file) {
  size_t lines = 0;
  for (const platform::EventLogEntry& entry : platform::ReadEventLog()) {
    for (const std::u16string& text : entry.strings) {
      if (platform::Utf16ToUtf8(text).find(file) != std::string::npos) ++lines;
    }
  }
  return lines;
}

ChildProcess StartMember(uid_t uid) {
  return ChildProcess::Start("object_plant_helper",
                             {std::to_string(uid), std::to_string(testing_support::GroupMember().groups.at(0))});
}

class ObjectPlantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the members reach the directory
    // Root makes the directory, as the install does, and holds an object of its own.
    m_roots = NamedMutex::OpenOrCreate(u"Global\\plant-roots-own");
    ASSERT_TRUE(m_roots);
    for (ChildProcess* member : {&m_planter, &m_other}) ASSERT_TRUE(member->WaitForLine("ready"));
  }

  testing_support::TempRoot m_root;
  std::unique_ptr<NamedMutex> m_roots;
  // The member who plants, and another member whose programs need the names.
  ChildProcess m_planter = StartMember(testing_support::kGroupMemberUid);
  ChildProcess m_other = StartMember(testing_support::kGroupMemberUid + 1);
};

struct Plant {
  const char* what;
  std::string (*command)(const std::string& path);
  // A second name of a held object's file: a live process holds it, so it is that object
  // at this name too, never removed, and opened there.
  bool held = false;
};

const Plant kPlants[] = {
    {"a link", [](const std::string& path) { return "symlink " + path; }},
    {"a folder with a file in it", [](const std::string& path) { return "mkdir " + path; }},
    {"a member's own file the group may not open", [](const std::string& path) { return "file " + path; }},
    {"a second name of another held object's file",
     [](const std::string& path) { return "link " + PathOf(u"Global\\plant-roots-own") + " " + path; }, true},
};

}  // namespace

TEST_F(ObjectPlantsTest, RootsOpenClearsAPlantAndTheMembersOpenWorksAgain) {
  const ino_t rootsOwn = InodeAt(PathOf(u"Global\\plant-roots-own"));
  int n = 0;
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.what);
    const std::u16string name = u"Global\\ServiceStorage-Vantyx-planted-" + platform::Utf8ToUtf16(std::to_string(n++));
    const std::string path = PathOf(name);
    ASSERT_EQ(Ask(m_planter, plant.command(path)), "planted");
    // While it lies there, a member's open fails with an error of its own; a second name of
    // a held object opens that object.
    const std::string answer = Ask(m_other, "mutex " + platform::Utf16ToUtf8(name));
    if (plant.held) {
      EXPECT_EQ(answer, "opened");
    } else {
      EXPECT_EQ(answer.rfind("fail ", 0), 0u) << answer;
    }

    auto mutex = NamedMutex::OpenOrCreate(name);
    ASSERT_TRUE(mutex) << platform::GetLastError();
    EXPECT_EQ(EventLinesNaming(platform::KernelObjectFileName(name)), plant.held ? 0u : 1u);
    if (plant.held) {
      EXPECT_EQ(InodeAt(path), rootsOwn);
    }
    EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(name)), "opened");
    EXPECT_EQ(Ask(m_other, "close"), "closed");
  }
  // Root's own object, linked elsewhere by the member, kept its name.
  EXPECT_EQ(InodeAt(PathOf(u"Global\\plant-roots-own")), rootsOwn);
  EXPECT_EQ(Ask(m_other, "mutex Global\\plant-roots-own"), "opened");
}

TEST_F(ObjectPlantsTest, RootsPassClearsPlantsAtNamesNobodyOpensAndLeavesWholeObjects) {
  // The member's own object, whole and held, and root's stay.
  ASSERT_EQ(Ask(m_planter, "mutex Global\\members-own"), "created");
  const ino_t membersOwn = InodeAt(PathOf(u"Global\\members-own"));
  const ino_t rootsOwn = InodeAt(PathOf(u"Global\\plant-roots-own"));
  std::vector<std::u16string> names;
  size_t plants = 0;
  for (const Plant& plant : kPlants) {
    names.push_back(u"Global\\ServiceStorage-Vantyx-future-" + platform::Utf8ToUtf16(std::to_string(names.size())));
    ASSERT_EQ(Ask(m_planter, plant.command(PathOf(names.back()))), "planted") << plant.what;
    plants += plant.held ? 0 : 1;
  }

  platform::ObjectPlantPasses passes;
  EXPECT_EQ(passes.Run().cleared, plants);
  EXPECT_EQ(passes.Run().cleared, 0u);  // nothing is left to clear
  EXPECT_EQ(InodeAt(PathOf(u"Global\\members-own")), membersOwn);
  EXPECT_EQ(InodeAt(PathOf(u"Global\\plant-roots-own")), rootsOwn);
  for (size_t n = 0; n < names.size(); ++n) {
    const std::u16string& name = names[n];
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    const bool held = kPlants[n].held;
    EXPECT_EQ(InodeAt(PathOf(name)), held ? rootsOwn : 0u);
    EXPECT_EQ(EventLinesNaming(platform::KernelObjectFileName(name)), held ? 0u : 1u);
    // The other member's programs make each object there now, or open the held one.
    EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(name)), held ? "opened" : "created");
  }
  EXPECT_EQ(Ask(m_other, "close"), "closed");
}

// A held file of one name that its maker closed to the group stays where it is: root's pass
// makes it root's and the group's again, in place, and the other members open the object.
TEST_F(ObjectPlantsTest, RootsPassOpensAHeldFileItsMakerClosedToTheGroupInPlace) {
  ASSERT_EQ(Ask(m_planter, "mutex Global\\members-narrowed"), "created");
  const std::string path = PathOf(u"Global\\members-narrowed");
  ASSERT_EQ(Ask(m_planter, "chmod 0600 " + path), "planted");
  const ino_t made = InodeAt(path);
  EXPECT_EQ(Ask(m_other, "mutex Global\\members-narrowed").rfind("fail ", 0), 0u);

  EXPECT_EQ(platform::ObjectPlantPasses().Run().cleared, 0u);
  EXPECT_EQ(InodeAt(path), made);
  EXPECT_EQ(EventLinesNaming(platform::KernelObjectFileName(u"Global\\members-narrowed")), 1u);
  EXPECT_EQ(Ask(m_other, "mutex Global\\members-narrowed"), "opened");
  EXPECT_EQ(Ask(m_other, "lock"), "locked 0");
  EXPECT_EQ(Ask(m_planter, "lock 50"), "locked " + std::to_string(platform::WAIT_TIMEOUT));
  EXPECT_EQ(Ask(m_other, "unlock"), "unlocked");
}

// A set-aside name is no object's: what a member leaves at one (a file, a link, an empty
// folder) goes on root's next pass, one line each; a second name of a held object's file
// there stays while it is held and goes once it is not. Root's own set-aside of a folder
// with entries stays, and is named once, not on every pass.
TEST_F(ObjectPlantsTest, RootsPassClearsWhatAMemberLeavesAtSetAsideNames) {
  const std::string directory = platform::KernelObjectDirectory();
  const std::string file = ".set-aside-g.members-file-0123456789abcdef";
  const std::string link = ".set-aside-g.members-link";
  const std::string empty = ".set-aside-g.members-empty";
  const std::string full = ".set-aside-g.members-full";
  const std::string second = ".set-aside-g.members-second";
  ASSERT_EQ(Ask(m_planter, "file " + directory + "/" + file), "planted");
  ASSERT_EQ(Ask(m_planter, "symlink " + directory + "/" + link), "planted");
  ASSERT_EQ(Ask(m_planter, "mkdir " + directory + "/" + full), "planted");
  ASSERT_EQ(::mkdir((directory + "/" + empty).c_str(), 0700), 0);
  ASSERT_EQ(Ask(m_planter, "mutex Global\\members-held"), "created");
  ASSERT_EQ(Ask(m_planter, "link " + PathOf(u"Global\\members-held") + " " + directory + "/" + second), "planted");
  // A plant at an object's name, a folder with a file in it: root sets it aside for good.
  const std::u16string planted = u"Global\\ServiceStorage-Vantyx-aside";
  ASSERT_EQ(Ask(m_planter, "mkdir " + PathOf(planted)), "planted");

  platform::ObjectPlantPasses passes;
  EXPECT_EQ(passes.Run().cleared, 4u);  // the file, the link, the empty folder, the plant
  for (const std::string& gone : {file, link, empty}) {
    EXPECT_EQ(InodeAt(directory + "/" + gone), 0u) << gone;
    EXPECT_EQ(EventLinesNaming(gone), 1u) << gone;
  }
  EXPECT_NE(InodeAt(directory + "/" + full), 0u) << "root walks no member's tree";
  EXPECT_EQ(InodeAt(directory + "/" + second), InodeAt(PathOf(u"Global\\members-held"))) << "held";
  EXPECT_EQ(InodeAt(PathOf(planted)), 0u);
  const std::string plantedFile = platform::KernelObjectFileName(planted);
  EXPECT_EQ(EventLinesNaming(plantedFile), 1u);
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".set-aside-" + plantedFile + "-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u) << "the plant is kept aside, its entries in it";

  // Its holder lets go: the held object's name goes with it, and its second name on the
  // next pass. What stays is looked at again without another line.
  EXPECT_EQ(Ask(m_planter, "close"), "closed");
  EXPECT_EQ(InodeAt(PathOf(u"Global\\members-held")), 0u);
  EXPECT_EQ(passes.Run().cleared, 1u);
  EXPECT_EQ(InodeAt(directory + "/" + second), 0u);
  EXPECT_EQ(passes.Run().cleared, 0u);
  EXPECT_NE(InodeAt(directory + "/" + aside[0]), 0u);
  EXPECT_NE(InodeAt(directory + "/" + full), 0u);
  EXPECT_EQ(EventLinesNaming(plantedFile), 1u);
  EXPECT_EQ(EventLinesNaming(full), 0u);
  // The other members make the object at the plant's name now.
  EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(planted)), "created");
  EXPECT_EQ(Ask(m_other, "close"), "closed");
}

namespace {

class PlantPassBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the plant pass is root's";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
    m_roots = NamedMutex::OpenOrCreate(u"Global\\plant-pass-roots-own");
    ASSERT_TRUE(m_roots);
    ASSERT_EQ(testing_support::MakeObjectDirectoryPlants(kPlants), kPlants);
  }

  static constexpr size_t kPlants = 6000;
  testing_support::TempRoot m_root;
  std::unique_ptr<NamedMutex> m_roots;
};

}  // namespace

// Each pass looks at, clears and names a bounded number (the rest in one line of their
// count), the next goes on where it ended, and a few passes clear them all; root's own
// object stays.
TEST_F(PlantPassBoundsTest, EachPassIsBoundedAndAFewClearThemAll) {
  const platform::ObjectPlantPasses::Bounds bounds;
  platform::ObjectPlantPasses passes(bounds);
  size_t cleared = 0, runs = 0;
  for (; runs < 20; ++runs) {
    const size_t linesBefore = testing_support::ObjectDirectoryLines().size();
    const platform::ObjectPlantPasses::Outcome outcome = passes.Run();
    EXPECT_LE(outcome.looked, bounds.entries);
    EXPECT_LE(outcome.cleared, bounds.clears);
    EXPECT_LE(testing_support::ObjectDirectoryLines().size() - linesBefore, bounds.lines + 1);
    EXPECT_FALSE(outcome.stopped);
    cleared += outcome.cleared;
    if (cleared == kPlants) break;
  }
  EXPECT_EQ(cleared, kPlants);
  EXPECT_LE(runs, kPlants / bounds.clears + 2);
  EXPECT_EQ(passes.Run().cleared, 0u);
  EXPECT_TRUE(NamedMutex::OpenExisting(u"Global\\plant-pass-roots-own"));
}

// A stop asked for while a pass runs ends it within the interval it asks at (and an entry's
// work), whatever is left; the next pass goes on.
TEST_F(PlantPassBoundsTest, APassEndsAtAStop) {
  platform::ObjectPlantPasses passes({.entries = 100000, .clears = 100000, .lines = 16});
  std::atomic<int> asked{0};
  std::chrono::steady_clock::time_point stopAt{};
  const auto outcome = passes.Run([&] {
    if (++asked < 2) return false;
    stopAt = std::chrono::steady_clock::now();
    return true;
  });
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(outcome.stopped);
  EXPECT_LT(outcome.cleared, kPlants);
  // Liveness only: the stop is seen at once, and the pass does no more work after it.
  EXPECT_LT(ended - stopAt, std::chrono::seconds(2));
  EXPECT_GT(passes.Run().cleared, 0u);
}
