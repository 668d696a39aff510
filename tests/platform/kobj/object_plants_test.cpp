// What a member of the product group leaves at a name of the kernel-object directory that
// is no object's file: it refuses the object to the other members only while it lies
// there. Root clears it when it opens the name and on its passes, one event-log line each,
// and leaves every whole object alone.
#include "platform/kobj/object_plants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

const Plant kPlants[] = {
    {"a link", [](const std::string& path) { return "symlink " + path; }},
    {"a folder with a file in it", [](const std::string& path) { return "mkdir " + path; }},
    {"a member's own file the group may not open", [](const std::string& path) { return "file " + path; }},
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
    EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(name)).rfind("fail ", 0), 0u);

    auto mutex = NamedMutex::OpenOrCreate(name);
    ASSERT_TRUE(mutex) << platform::GetLastError();
    EXPECT_EQ(EventLinesNaming(platform::KernelObjectFileName(name)), 1u);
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

  EXPECT_EQ(platform::ClearKernelObjectPlants(), std::size(kPlants));
  EXPECT_EQ(platform::ClearKernelObjectPlants(), 0u);  // nothing is left to clear
  EXPECT_EQ(InodeAt(PathOf(u"Global\\members-own")), membersOwn);
  EXPECT_EQ(InodeAt(PathOf(u"Global\\plant-roots-own")), rootsOwn);
  for (const std::u16string& name : names) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    EXPECT_EQ(InodeAt(PathOf(name)), 0u);
    EXPECT_EQ(EventLinesNaming(platform::KernelObjectFileName(name)), 1u);
    // The other member's programs make each object there now.
    EXPECT_EQ(Ask(m_other, "mutex " + platform::Utf16ToUtf8(name)), "created");
  }
  EXPECT_EQ(Ask(m_other, "close"), "closed");
}
