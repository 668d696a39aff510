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
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "tests/platform/kobj/object_member.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/object_directory_plants.h"
#include "tests/support/temp_root.h"

using kobj_test::EventLinesContaining;
using kobj_test::PathOf;
using kobj_test::StartMember;
using platform::NamedMutex;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

// The inode at `path` (not followed), 0 when nothing is there.
ino_t InodeAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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
};

const Plant kPlants[] = {
    {"a link", [](const std::string& path) { return "symlink " + path; }},
    {"a folder with a file in it", [](const std::string& path) { return "mkdir " + path; }},
    {"a member's own file the group may not open", [](const std::string& path) { return "file " + path; }},
    // Held by root as its own object's, never as this name's.
    {"a second name of another held object's file",
     [](const std::string& path) { return "link " + PathOf(u"Global\\plant-roots-own") + " " + path; }},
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
    // While it lies there, a member's open fails with an error of its own.
    const std::string answer = Ask(m_other, "mutex " + platform::Utf16ToUtf8(name));
    EXPECT_EQ(answer.rfind("fail ", 0), 0u) << answer;

    auto mutex = NamedMutex::OpenOrCreate(name);
    ASSERT_TRUE(mutex) << platform::GetLastError();
    EXPECT_EQ(EventLinesContaining(platform::KernelObjectFileName(name)), 1u);
    EXPECT_NE(InodeAt(path), rootsOwn);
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
  for (const Plant& plant : kPlants) {
    names.push_back(u"Global\\ServiceStorage-Vantyx-future-" + platform::Utf8ToUtf16(std::to_string(names.size())));
    ASSERT_EQ(Ask(m_planter, plant.command(PathOf(names.back()))), "planted") << plant.what;
  }

  platform::ObjectPlantPasses passes;
  EXPECT_EQ(passes.Run().cleared, std::size(kPlants));
  EXPECT_EQ(passes.Run().cleared, 0u);  // nothing is left to clear
  EXPECT_EQ(InodeAt(PathOf(u"Global\\members-own")), membersOwn);
  EXPECT_EQ(InodeAt(PathOf(u"Global\\plant-roots-own")), rootsOwn);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    EXPECT_EQ(InodeAt(PathOf(name)), 0u);
    EXPECT_EQ(EventLinesContaining(platform::KernelObjectFileName(name)), 1u);
    // The other member's programs make each object there now.
    EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(name)), "created");
  }
  EXPECT_EQ(Ask(m_other, "close"), "closed");
}

namespace {

// What root holds in the second-name table: each source object opened by its name.
struct HeldObjects {
  std::unique_ptr<platform::NamedEvent> event = platform::NamedEvent::OpenOrCreate(u"Global\\EventDistacher-plant-x");
  std::unique_ptr<platform::ChangeWord> word = platform::ChangeWord::OpenOrCreate(u"Global\\plant-word");
  std::unique_ptr<NamedMutex> manager = NamedMutex::OpenOrCreate(u"Global\\plant-manager");
  std::unique_ptr<NamedMutex> account = NamedMutex::OpenOrCreate(u"Global\\plant-account");
};

}  // namespace

// A member links the file of an object root holds (an event, a change word, a mutex) at the
// name of another object nobody holds (a mutex's, an event's). That name is no second name
// of the held object: another member's open there is refused only until root's open or pass
// takes the name away, root's open makes an object of its own there, the held object keeps
// its own name, and holding one mutex never holds the other.
TEST_F(ObjectPlantsTest, ASecondNameOfAHeldObjectIsNeverThatObjectAtTheOtherName) {
  const HeldObjects held;
  ASSERT_TRUE(held.event && held.word && held.manager && held.account);
  const struct {
    std::u16string name;
    NamedMutex* mutex;  // root's, when the source is a mutex
  } sources[] = {{u"Global\\EventDistacher-plant-x", nullptr},
                 {u"Global\\plant-word", nullptr},
                 {u"Global\\plant-manager", held.manager.get()},
                 {u"Global\\plant-account", held.account.get()}};
  const char* kinds[] = {"mutex", "event"};
  int row = 0;
  for (const auto& [source, sourceMutex] : sources) {
    for (const std::string kind : kinds) {
      const bool byPass = row % 2 == 1;
      const std::u16string target =
          (kind == "mutex" ? u"Global\\ServiceStorage-Vantyx-linked-" : u"Global\\EventDistacher-linked-") +
          platform::Utf8ToUtf16(std::to_string(row++));
      const std::string targetUtf8 = platform::Utf16ToUtf8(target);
      SCOPED_TRACE(platform::Utf16ToUtf8(source) + " at " + targetUtf8 + (byPass ? ", root's pass" : ", root's open"));
      const ino_t sourceFile = InodeAt(PathOf(source));
      ASSERT_EQ(Ask(m_planter, "link " + PathOf(source) + " " + PathOf(target)), "planted");

      const std::string refused = Ask(m_other, kind + " " + targetUtf8);
      EXPECT_EQ(refused.rfind("fail ", 0), 0u) << refused;
      std::unique_ptr<NamedMutex> rootsMutex;
      std::unique_ptr<platform::NamedEvent> rootsEvent;
      const auto rootOpens = [&] {
        if (kind == "mutex") return bool(rootsMutex = NamedMutex::OpenOrCreate(target));
        return bool(rootsEvent = platform::NamedEvent::OpenOrCreate(target));
      };
      if (byPass) {
        EXPECT_EQ(platform::ObjectPlantPasses().Run().cleared, 1u);
        EXPECT_EQ(Ask(m_other, kind + " " + targetUtf8), "created");
        EXPECT_TRUE(rootOpens()) << platform::GetLastError();
      } else {
        EXPECT_TRUE(rootOpens()) << platform::GetLastError();
        EXPECT_EQ(Ask(m_other, kind + " " + targetUtf8), "opened");
      }
      EXPECT_EQ(EventLinesContaining(platform::KernelObjectFileName(target)), 1u);
      EXPECT_EQ(InodeAt(PathOf(source)), sourceFile);
      EXPECT_NE(InodeAt(PathOf(target)), sourceFile);
      struct stat st {};
      ASSERT_EQ(::stat(PathOf(source).c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1u);
      // Root owns the source mutex; the member takes the target's at once.
      if (kind == "mutex" && sourceMutex) {
        ASSERT_EQ(sourceMutex->Lock(), platform::WAIT_OBJECT_0);
        EXPECT_EQ(Ask(m_other, "lock 0"), "locked 0");
        EXPECT_EQ(Ask(m_other, "unlock"), "unlocked");
        EXPECT_TRUE(sourceMutex->Unlock());
      }
      EXPECT_EQ(Ask(m_other, "close"), "closed");
    }
  }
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
  EXPECT_EQ(EventLinesContaining(platform::KernelObjectFileName(u"Global\\members-narrowed")), 1u);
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
    EXPECT_EQ(EventLinesContaining(gone), 1u) << gone;
  }
  EXPECT_NE(InodeAt(directory + "/" + full), 0u) << "root walks no member's tree";
  EXPECT_EQ(InodeAt(directory + "/" + second), InodeAt(PathOf(u"Global\\members-held"))) << "held";
  EXPECT_EQ(InodeAt(PathOf(planted)), 0u);
  const std::string plantedFile = platform::KernelObjectFileName(planted);
  EXPECT_EQ(EventLinesContaining(plantedFile), 1u);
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
  EXPECT_EQ(EventLinesContaining(plantedFile), 1u);
  EXPECT_EQ(EventLinesContaining(full), 0u);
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

// The maker of an object's file renames it, while another member's program holds and owns
// the object, to a future account's mutex name; the entry's own name stays free, or a
// member plants a file there meanwhile (no program makes a new object there: its holders
// hold the name). The name it went to opens for the members only
// once root's pass or root's own open has moved the file back to its entry (root's then, so
// its maker cannot rename it again) or, that entry taken, aside; nothing held is removed.
TEST_F(ObjectPlantsTest, AHeldFileItsMakerRenamedGoesBackOrAsideAndFreesTheName) {
  int row = 0;
  for (const bool entryTaken : {false, true}) {
    for (const bool byPass : {true, false}) {
      SCOPED_TRACE(std::string(entryTaken ? "its entry taken" : "its entry free") +
                   (byPass ? ", root's pass" : ", root's open"));
      const std::string number = std::to_string(row++);
      const std::u16string entry = u"Global\\ServiceStorage-Vantyx-renamed-" + platform::Utf8ToUtf16(number);
      const std::u16string future = u"Global\\ServiceStorage-Vantyx-future-renamed-" + platform::Utf8ToUtf16(number);
      const std::string entryUtf8 = platform::Utf16ToUtf8(entry), futureUtf8 = platform::Utf16ToUtf8(future);
      ASSERT_EQ(Ask(m_planter, "mutex " + entryUtf8), "created");
      ASSERT_EQ(Ask(m_other, "mutex " + entryUtf8), "opened");
      ASSERT_EQ(Ask(m_other, "lock"), "locked 0");
      ASSERT_EQ(Ask(m_planter, "close"), "closed");
      const ino_t made = InodeAt(PathOf(entry));
      ASSERT_EQ(Ask(m_planter, "rename " + PathOf(entry) + " " + PathOf(future)), "planted");
      for (const std::string& name : {entryUtf8, futureUtf8}) {
        const std::string refused = Ask(m_planter, "mutex " + name);
        EXPECT_EQ(refused.rfind("fail ", 0), 0u) << name << ": " << refused;
      }
      // No object takes the entry while the file's holders hold its name: only a plant can.
      if (entryTaken) {
        ASSERT_EQ(Ask(m_planter, "file " + PathOf(entry)), "planted");
      }

      std::unique_ptr<NamedMutex> roots;
      if (byPass) {
        EXPECT_EQ(platform::ObjectPlantPasses().Run().cleared, entryTaken ? 2u : 1u);
      } else {
        roots = NamedMutex::OpenOrCreate(future);
        EXPECT_TRUE(roots) << platform::GetLastError();
      }
      EXPECT_NE(InodeAt(PathOf(future)), made);
      EXPECT_EQ(Ask(m_planter, "mutex " + futureUtf8).rfind("fail ", 0), std::string::npos);
      EXPECT_EQ(Ask(m_planter, "lock 0"), "locked 0");  // a mutex of its own
      EXPECT_EQ(Ask(m_planter, "unlock"), "unlocked");
      if (!entryTaken) {
        EXPECT_EQ(InodeAt(PathOf(entry)), made);
        EXPECT_EQ(testing_support::OwnerOf(PathOf(entry)), 0u);
        EXPECT_EQ(Ask(m_planter, "mutex " + entryUtf8), "opened");
        EXPECT_EQ(Ask(m_planter, "lock 200"), "locked " + std::to_string(platform::WAIT_TIMEOUT));  // m_other's
        EXPECT_EQ(Ask(m_planter, "rename " + PathOf(entry) + " " + PathOf(future)).rfind("denied ", 0), 0u);
      }
      EXPECT_EQ(EventLinesContaining(platform::KernelObjectFileName(future)), 1u);
      EXPECT_EQ(Ask(m_other, "unlock"), "unlocked");
      for (ChildProcess* member : {&m_planter, &m_other}) EXPECT_EQ(Ask(*member, "close"), "closed");
    }
  }
}
