// The maker of an object's file removes or renames it while another member's program holds
// the object: the name is never a second object beside the one its holders hold. A second
// program's open of the name joins the held object (root's pass moved the file back), or is
// refused while the holders hold a file that no longer lies at the name; once they let go,
// the name opens and works for everyone, at once or after root's next pass.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/event_log.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_plants.h"
#include "tests/platform/kobj/object_member.h"
#include "tests/support/child_process.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using kobj_test::EventLinesContaining;
using kobj_test::EventLogText;
using kobj_test::PathOf;
using kobj_test::StartMember;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

enum class Act { kRemove, kRenameToAFreeName, kRenameToAFutureAccount };
enum class Kind { kMutex, kEvent };

struct Row {
  Act act;
  Kind kind;
  bool makerGone;  // the maker closed the object before its act
  bool service;    // root's pass runs after the act and after the holders let go
};

std::string RowName(const Row& row);

void PrintTo(const Row& row, std::ostream* out) { *out << RowName(row); }

bool Refused(const std::string& answer) { return answer.rfind("fail ", 0) == 0; }

class RemovedObjectFileTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as members of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the members reach the directory
    // Root makes the directory, as the install does.
    m_roots = platform::NamedMutex::OpenOrCreate(u"Global\\removed-roots-own");
    ASSERT_TRUE(m_roots);
    for (ChildProcess* member : {&m_maker, &m_first, &m_second}) ASSERT_TRUE(member->WaitForLine("ready"));
  }

  void RunRootsPass() {
    if (GetParam().service) (void)platform::ObjectPlantPasses().Run();
  }

  // Opens `name` as the row's kind in `member`.
  std::string Open(ChildProcess& member, const std::string& name) {
    return Ask(member, (GetParam().kind == Kind::kMutex ? "mutex " : "event ") + name);
  }

  // `member` opened the object `first` holds: a mutex `first` owns is not its to take, and
  // its raise of an event reaches `first`.
  void ExpectTheSameObject(ChildProcess& member, ChildProcess& first) {
    if (GetParam().kind == Kind::kMutex) {
      EXPECT_EQ(Ask(member, "lock 100"), "locked " + std::to_string(platform::WAIT_TIMEOUT));
    } else {
      EXPECT_EQ(Ask(first, "reset"), "done");
      EXPECT_EQ(Ask(member, "set"), "done");
      EXPECT_EQ(Ask(first, "wait 1000"), "signalled");
      EXPECT_EQ(Ask(first, "reset"), "done");
    }
  }

  // `member`'s object at `name` works as a new one would.
  void ExpectItWorks(ChildProcess& member, const std::string& name) {
    const std::string opened = Open(member, name);
    EXPECT_TRUE(opened == "created" || opened == "opened") << name << ": " << opened;
    if (GetParam().kind == Kind::kMutex) {
      EXPECT_EQ(Ask(member, "lock 0"), "locked 0") << name;
      EXPECT_EQ(Ask(member, "unlock"), "unlocked") << name;
    } else {
      EXPECT_EQ(Ask(member, "set"), "done");
      EXPECT_EQ(Ask(member, "wait 0"), "signalled") << name;
    }
    EXPECT_EQ(Ask(member, "close"), "closed");
  }

  testing_support::TempRoot m_root;
  std::unique_ptr<platform::NamedMutex> m_roots;
  // Member B makes the object's file; A's two programs need the name.
  ChildProcess m_maker = StartMember(testing_support::kGroupMemberUid);
  ChildProcess m_first = StartMember(testing_support::kGroupMemberUid + 1);
  ChildProcess m_second = StartMember(testing_support::kGroupMemberUid + 1);
};

TEST_P(RemovedObjectFileTest, TheNameNeverBecomesASecondObjectAndOpensOnceItsHoldersLetGo) {
  const Row& row = GetParam();
  const std::string name = "Global\\ServiceStorage-Vantyx-a-held";
  const std::string target = row.act == Act::kRenameToAFutureAccount ? "Global\\ServiceStorage-Vantyx-a-future"
                                                                      : "Global\\free-name";
  const std::string path = PathOf(platform::Utf8ToUtf16(name));
  const std::string targetPath = PathOf(platform::Utf8ToUtf16(target));

  ASSERT_EQ(Open(m_maker, name), "created");
  ASSERT_EQ(Open(m_first, name), "opened");
  if (row.kind == Kind::kMutex) {
    ASSERT_EQ(Ask(m_first, "lock 0"), "locked 0");
  }
  if (row.makerGone) {
    ASSERT_EQ(Ask(m_maker, "close"), "closed");
  }
  const std::string act = row.act == Act::kRemove ? "remove " + path : "rename " + path + " " + targetPath;
  ASSERT_EQ(Ask(m_maker, act), "planted");
  RunRootsPass();

  // The second program joins the held object, where root's pass moved its file back, or is
  // refused; it never makes an object of its own at the name.
  const bool movedBack = row.service && row.act != Act::kRemove;
  const std::string second = Open(m_second, name);
  if (movedBack) {
    ASSERT_EQ(second, "opened");
    ExpectTheSameObject(m_second, m_first);
  } else {
    EXPECT_TRUE(Refused(second)) << second;
    EXPECT_EQ(second, "fail " + std::to_string(platform::ERROR_INVALID_HANDLE));
    // Refused again: the refusal leaves no file of its own at the name.
    EXPECT_TRUE(Refused(Open(m_second, name)));
    // Root is refused too, and its event log names a holder.
    const std::u16string wide = platform::Utf8ToUtf16(name);
    const bool opened = row.kind == Kind::kMutex ? platform::NamedMutex::OpenOrCreate(wide) != nullptr
                                                 : platform::NamedEvent::OpenOrCreate(wide) != nullptr;
    EXPECT_FALSE(opened);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_HANDLE);
    EXPECT_EQ(EventLinesContaining("holds the name on a file no longer at " + path), 1u) << EventLogText();
  }
  EXPECT_EQ(Ask(m_second, "close"), "closed");
  if (row.act != Act::kRemove) {
    // The name the file went to is refused while it lies there, and free once root moved it.
    const std::string atTarget = Open(m_second, target);
    EXPECT_EQ(Refused(atTarget), !row.service) << atTarget;
    EXPECT_EQ(Ask(m_second, "close"), "closed");
  }

  // The act's effect ends with the holders: the name opens and works within a pass.
  if (row.kind == Kind::kMutex) {
    EXPECT_EQ(Ask(m_first, "unlock"), "unlocked");
  }
  for (ChildProcess* member : {&m_first, &m_maker}) EXPECT_EQ(Ask(*member, "close"), "closed");
  RunRootsPass();
  ExpectItWorks(m_second, name);
  ExpectItWorks(m_first, name);
  if (row.act != Act::kRemove) ExpectItWorks(m_second, target);
}

std::string RowName(const Row& row) {
  std::string name = row.act == Act::kRemove                ? "Remove"
                     : row.act == Act::kRenameToAFreeName ? "RenameToAFreeName"
                                                          : "RenameToAFutureAccount";
  name += row.kind == Kind::kMutex ? "_Mutex" : "_Event";
  name += row.makerGone ? "_MakerGone" : "_MakerAlive";
  name += row.service ? "_WithTheService" : "_WithoutTheService";
  return name;
}

std::string ParamName(const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Act act : {Act::kRemove, Act::kRenameToAFreeName, Act::kRenameToAFutureAccount}) {
    for (Kind kind : {Kind::kMutex, Kind::kEvent}) {
      for (bool gone : {false, true}) {
        for (bool service : {false, true}) rows.push_back({act, kind, gone, service});
      }
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryAct, RemovedObjectFileTest, ::testing::ValuesIn(Rows()), ParamName);

}  // namespace
