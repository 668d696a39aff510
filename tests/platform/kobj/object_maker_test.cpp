// A member makes an object's file first, another member's programs hold the object, and
// the maker then removes the file, renames it to a free name or to a future account's
// name, or links it elsewhere and removes it, with its own programs still holding it or
// gone, and with root's pass before the others go on or not. The name is never split: a
// second program of the holder's user never owns a mutex the first owns, a raise reaches
// the listener that held the object before the act, and after one pass of root's every
// name involved opens, locks and raises for the members and for root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_plants.h"
#include "tests/platform/kobj/object_member.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace {

using kobj_test::PathOf;
using testing_support::Ask;
using testing_support::ChildProcess;

const std::string kTimedOut = "locked " + std::to_string(platform::WAIT_TIMEOUT);

enum class Act { kRemove, kRenameToFree, kRenameToFuture, kLinkAndRemove };

struct Row {
  const char* label;
  Act act;
};

const Row kActs[] = {
    {"rm", Act::kRemove},
    {"mv to a free name", Act::kRenameToFree},
    {"mv to a future account's name", Act::kRenameToFuture},
    {"a hard link elsewhere, then rm", Act::kLinkAndRemove},
};

bool Opened(const std::string& answer) { return answer == "opened" || answer == "created"; }

class ObjectMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as members of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the members reach the directory
    m_roots = platform::NamedMutex::OpenOrCreate(u"Global\\maker-roots-own");  // root makes the directory
    ASSERT_TRUE(m_roots);
    for (ChildProcess* member : {&m_maker, &m_first, &m_second}) ASSERT_TRUE(member->WaitForLine("ready"));
  }

  // The maker's act on the file of `name`; the other name the file went to (empty for rm).
  std::u16string DoAct(Act act, const std::u16string& name, const std::u16string& kind, int row) {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(row));
    std::u16string other;
    switch (act) {
      case Act::kRemove:
        EXPECT_EQ(Ask(m_maker, "remove " + PathOf(name)), "planted");
        return other;
      case Act::kRenameToFree:
        other = u"Global\\maker-free-" + number;
        EXPECT_EQ(Ask(m_maker, "rename " + PathOf(name) + " " + PathOf(other)), "planted");
        return other;
      case Act::kRenameToFuture:
        other = kind == u"mutex" ? u"Global\\ServiceStorage-Vantyx-future-" + number
                                 : u"Global\\EventDistacher-future-" + number;
        EXPECT_EQ(Ask(m_maker, "rename " + PathOf(name) + " " + PathOf(other)), "planted");
        return other;
      case Act::kLinkAndRemove:
        other = u"Global\\maker-linked-" + number;
        EXPECT_EQ(Ask(m_maker, "link " + PathOf(name) + " " + PathOf(other)), "planted");
        EXPECT_EQ(Ask(m_maker, "remove " + PathOf(name)), "planted");
        return other;
    }
    return other;
  }

  static void RootsPass() { (void)platform::ObjectPlantPasses().Run(); }

  // Each act, with the maker's programs alive and gone, with root's pass before A2 comes and
  // without: the maker makes the object `kind` (a name from `prefix`), A1 holds it (and owns
  // it, a mutex), the maker acts, and `then` goes on with the name and the other name the
  // file went to. Every program closes its objects afterwards.
  void ForEachCase(const std::u16string& kind, const std::u16string& prefix,
                   const std::function<void(const std::u16string& name, const std::u16string& other)>& then) {
    const std::string verb = platform::Utf16ToUtf8(kind) + " ";
    int row = 0;
    for (const Row& act : kActs) {
      for (const bool makerGone : {false, true}) {
        for (const bool passFirst : {false, true}) {
          SCOPED_TRACE(std::string(act.label) + (makerGone ? ", maker gone" : ", maker alive") +
                       (passFirst ? ", root's pass first" : ", no pass first"));
          const std::u16string name = prefix + platform::Utf8ToUtf16(std::to_string(row));
          const std::string utf8 = platform::Utf16ToUtf8(name);
          ASSERT_EQ(Ask(m_maker, verb + utf8), "created");
          ASSERT_EQ(Ask(m_first, verb + utf8), "opened");
          if (kind == u"mutex") {
            ASSERT_EQ(Ask(m_first, "lock"), "locked 0");
          }
          if (makerGone) {
            ASSERT_EQ(Ask(m_maker, "close"), "closed");
          }
          const std::u16string other = DoAct(act.act, name, kind, row++);
          if (passFirst) RootsPass();
          then(name, other);
          for (ChildProcess* member : {&m_maker, &m_first, &m_second}) EXPECT_EQ(Ask(*member, "close"), "closed");
        }
      }
    }
  }

  testing_support::TempRoot m_root;
  std::unique_ptr<platform::NamedMutex> m_roots;
  ChildProcess m_maker = kobj_test::StartMember(testing_support::kGroupMemberUid);
  // Two programs of another member: A1 holds the object before the act, A2 comes after it.
  ChildProcess m_first = kobj_test::StartMember(testing_support::kGroupMemberUid + 1);
  ChildProcess m_second = kobj_test::StartMember(testing_support::kGroupMemberUid + 1);
};

// After the pass: A1 locks its mutex, A2 never owns it meanwhile, the other name is a mutex
// of its own for A2, and root opens and locks both.
void ExpectMutexWhole(ChildProcess& first, ChildProcess& second, const std::u16string& name,
                      const std::u16string& other) {
  const std::string utf8 = platform::Utf16ToUtf8(name);
  EXPECT_EQ(Ask(first, "lock 5000"), "locked 0");
  EXPECT_TRUE(Opened(Ask(second, "mutex " + utf8)));
  EXPECT_EQ(Ask(second, "lock 200"), kTimedOut);
  if (!other.empty()) {
    const std::string answer = Ask(second, "mutex " + platform::Utf16ToUtf8(other));
    EXPECT_TRUE(Opened(answer)) << answer;
    EXPECT_EQ(Ask(second, "lock 5000"), "locked 0");  // another mutex than A1's
    EXPECT_EQ(Ask(second, "unlock"), "unlocked");
  }
  EXPECT_EQ(Ask(first, "unlock"), "unlocked");
  for (const std::u16string& each : {name, other}) {
    if (each.empty()) continue;
    auto roots = platform::NamedMutex::OpenOrCreate(each);
    ASSERT_TRUE(roots) << platform::GetLastError();
    EXPECT_EQ(roots->Lock(5000), platform::WAIT_OBJECT_0);
    EXPECT_TRUE(roots->Unlock());
  }
}

// After the pass: a raise of either program reaches the other, and the other name is an
// event of its own that root and A2 open.
void ExpectEventWhole(ChildProcess& first, ChildProcess& second, const std::u16string& name,
                      const std::u16string& other) {
  EXPECT_EQ(Ask(first, "reset"), "done");
  (void)Ask(second, "wait 0");  // what A2 has seen so far
  EXPECT_EQ(Ask(first, "set"), "done");
  EXPECT_EQ(Ask(second, "wait 5000"), "signalled");
  EXPECT_EQ(Ask(second, "reset"), "done");
  (void)Ask(first, "wait 0");
  EXPECT_EQ(Ask(second, "set"), "done");
  EXPECT_EQ(Ask(first, "wait 5000"), "signalled");
  for (const std::u16string& each : {name, other}) {
    if (each.empty()) continue;
    EXPECT_TRUE(platform::NamedEvent::OpenOrCreate(each)) << platform::GetLastError();
  }
  if (!other.empty()) {
    const std::string answer = Ask(second, "event " + platform::Utf16ToUtf8(other));
    EXPECT_TRUE(Opened(answer)) << answer;
  }
}

}  // namespace

TEST_F(ObjectMakerTest, WhateverTheMakerDoesToTheFileTheMutexIsNeverSplit) {
  ForEachCase(u"mutex", u"Global\\ServiceStorage-Vantyx-made-",
              [&](const std::u16string& name, const std::u16string& other) {
                // A2 opens the name (or fails clearly), and never owns what A1 owns.
                const std::string utf8 = platform::Utf16ToUtf8(name);
                const std::string opened = Ask(m_second, "mutex " + utf8);
                if (Opened(opened)) {
                  EXPECT_EQ(Ask(m_second, "lock 300"), kTimedOut);
                } else {
                  EXPECT_EQ(opened.rfind("fail ", 0), 0u) << opened;
                }
                EXPECT_EQ(Ask(m_first, "unlock"), "unlocked");

                RootsPass();
                ExpectMutexWhole(m_first, m_second, name, other);
              });
}

TEST_F(ObjectMakerTest, WhateverTheMakerDoesToTheFileARaiseReachesTheListener) {
  ForEachCase(u"event", u"Global\\EventDistacher-made-", [&](const std::u16string& name, const std::u16string& other) {
    // A2's raise at the name reaches A1, who held the event before the act.
    const std::string opened = Ask(m_second, "event " + platform::Utf16ToUtf8(name));
    ASSERT_TRUE(Opened(opened)) << opened;
    EXPECT_EQ(Ask(m_second, "set"), "done");
    EXPECT_EQ(Ask(m_first, "wait 5000"), "signalled");

    RootsPass();
    ExpectEventWhole(m_first, m_second, name, other);
  });
}
